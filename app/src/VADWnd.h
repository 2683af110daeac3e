// The main window: a borderless skinned window whose whole client area is
// the converter panel. UI thread only; created and deleted by CPTWApp.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "zevirure/VirSkinMainWnd.h"

class CVMainContainer;

// Posted by the hand-over channel: files from a second start are waiting.
#define WM_APP_HANDOVER (WM_APP + 0x12)

class CMainWnd : public CVirSkinMainWnd {
 public:
  CMainWnd() = default;
  ~CMainWnd() override = default;

  // BaseWND:
  const miniwnd::MessageMap* GetMessageMap() const override;
  // CVirSkinWnd:
  zevirure::CVContainer* CreateRootContainer() override;

  // The panel (checked cast of the root); null, logged, when it is not one.
  CVMainContainer* GetMainContainer();
  // Lays the panel out and shows the window in front. FALSE without a panel.
  BOOL InitContainer();

  // Any thread: queues a file handed over by a second start (empty: only
  // come to the front) and wakes the window.
  void QueueHandOver(const std::wstring& strFile);

  static const miniwnd::MessageMap* GetThisMessageMap();

 protected:
  LRESULT OnCreate(WPARAM wParam, LPARAM lParam);
  LRESULT OnDestroy(WPARAM wParam, LPARAM lParam);
  LRESULT OnTransferProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnHandOver(WPARAM wParam, LPARAM lParam);
  // Files dropped from the file manager: the first PDF among them goes into
  // the PDF field as the chooser puts it; without one the drop is refused
  // with a status text.
  LRESULT OnDropFiles(WPARAM wParam, LPARAM lParam);

 private:
  void BringToFront();

  std::mutex m_handOverLock;
  std::deque<std::wstring> m_handOvers;
};
