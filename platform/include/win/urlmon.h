// URL download service of the Win32 subset.
#pragma once

#include "win/wintypes.h"

struct IUnknown;
struct IBindStatusCallback;
typedef IUnknown* LPUNKNOWN;
typedef IBindStatusCallback* LPBINDSTATUSCALLBACK;

#define INET_E_INVALID_URL ((HRESULT)0x800C0002L)
#define INET_E_NO_SESSION ((HRESULT)0x800C0003L)
#define INET_E_CANNOT_CONNECT ((HRESULT)0x800C0004L)
#define INET_E_RESOURCE_NOT_FOUND ((HRESULT)0x800C0005L)
#define INET_E_OBJECT_NOT_FOUND ((HRESULT)0x800C0006L)
#define INET_E_DATA_NOT_AVAILABLE ((HRESULT)0x800C0007L)
#define INET_E_DOWNLOAD_FAILURE ((HRESULT)0x800C0008L)
#define INET_E_CONNECTION_TIMEOUT ((HRESULT)0x800C000BL)
#define INET_E_UNKNOWN_PROTOCOL ((HRESULT)0x800C000DL)
#define INET_E_SECURITY_PROBLEM ((HRESULT)0x800C000EL)
#define INET_E_REDIRECT_FAILED ((HRESULT)0x800C0014L)

// Blocking download of an http or https URL into szFileName. Redirects are
// followed; https verifies the server against the system's trusted
// certificates (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR
// apply). The body is written to a temporary file in the target's folder and
// renamed over the target only when the whole body has arrived with a 2xx
// status, so a failed download never leaves a partial file and never destroys
// an existing one. pCaller and lpfnCB are ignored (must be null here);
// dwReserved must be 0.
//
// Returns S_OK, E_INVALIDARG (null arguments, dwReserved not 0),
// INET_E_UNKNOWN_PROTOCOL (not http/https), INET_E_INVALID_URL,
// INET_E_CANNOT_CONNECT (no connection, TLS failure), INET_E_CONNECTION_TIMEOUT,
// INET_E_RESOURCE_NOT_FOUND (404 or 410), INET_E_REDIRECT_FAILED (too many
// redirects), INET_E_DOWNLOAD_FAILURE (other status, broken transfer) or
// E_FAIL (the file could not be written or renamed). Any thread.
HRESULT URLDownloadToFileW(LPUNKNOWN pCaller, LPCWSTR szURL, LPCWSTR szFileName, DWORD dwReserved,
                           LPBINDSTATUSCALLBACK lpfnCB);
