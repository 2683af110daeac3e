/*
 * Runs one PDF-to-Word job on the calling worker thread. StartTransger checks the MD5 of
 * config.json, uploads the PDF under a random key through the storage client, sends the object URL
 * to the conversion service, polls it every 3 s and downloads the result with URLDownloadToFileW.
 * Status texts are queued to the UI thread through m_factory, so SetLogText can be called from the
 * worker at any point. Progress milestones are posted straight to the owner's window. Between
 * milestones, StartProgressTimer and StopProgressTimer bracket each slow step with timer 1234,
 * whose callback raises the shared g_currentProgress toward g_threshold. The test entry points
 * change globals under g_testLock, and the job reads them at each use.
 */
#include "conversion/CHttplibUtils.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <sstream>

// The resolver headers under httplib.h define DELETE (a DNS update
// operation), which the layer defines as an access right: whichever comes
// first, the layer's meaning stays.
#pragma push_macro("DELETE")
#undef DELETE
#include <httplib.h>
#undef DELETE
#pragma pop_macro("DELETE")
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Deployment.h"
#include "logging/Logger.h"
#include "oxa/oxa_api.h"
#include "report/ReportMgr.h"
#include "strings/StringUtils.h"
#include "windows.h"
#include "zvbase/ZVCommon.h"

namespace {

const wchar_t kLogFile[] = L"CHttplibUtils.cpp";

// Both macros test IsEnabled first, so with info logging off the format arguments are never
// evaluated. HU_LOG takes a wide format and HU_LOGA a narrow one; both record the line of the
// call.
#define HU_LOG(function, format, ...)                                                                \
  do {                                                                                               \
    if (GetLogger()->IsEnabled(LOG_LEVEL_INFO))                                                      \
      GetLogger()->Write(0, LOG_LEVEL_INFO, 0, kLogFile, __LINE__, function, format, ##__VA_ARGS__); \
  } while (0)
#define HU_LOGA(function, format, ...)                                                                \
  do {                                                                                                \
    if (GetLogger()->IsEnabled(LOG_LEVEL_INFO))                                                       \
      GetLogger()->WriteA(0, LOG_LEVEL_INFO, 0, kLogFile, __LINE__, function, format, ##__VA_ARGS__); \
  } while (0)

// Progress state shared by the job (worker thread) and the estimate (UI
// thread). Relaxed atomics: the same behaviour as plain integers without the
// data race.
std::atomic<int> g_currentProgress{0};
// OnTimerProgress stops before g_currentProgress reaches this value; StartProgressTimer and
// SetProgressForTesting always set the two as a pair.
std::atomic<int> g_threshold{0};

// Guards the four test-settable globals below; the job takes it for each read, never across a
// network call.
std::mutex g_testLock;
std::wstring g_configDirForTesting;
// SetStorageHttpsForTesting can turn this off but can never turn it on when the deployment has it
// off.
bool g_bStorageHttps = P2W_DEPLOY_STORAGE_HTTPS != 0;
std::string g_lastObjectKey;
void (*g_pfnReportHook)(const std::string&) = nullptr;

// Added as a header to every upload, so each object is stored with the class below.
const char kStorageClassHeader[] = "x-oxa-storage-class";
const char kStorageClass[] = "STANDARD_IA";
const char kRegion[] = "ap-guangzhou";
const wchar_t kWordExtension[] = L".doc";
// Answers of the conversion service are a task id or a small JSON document;
// anything beyond this is refused rather than held in memory.
constexpr size_t kMaxServiceAnswer = 4 * 1024 * 1024;
// Bodies in log lines are cut to this many bytes.
constexpr size_t kLoggedBodyBytes = 256;

// A 1000-byte body logs as its first 256 bytes followed by "...(1000 bytes)"; a body of 256 bytes
// or fewer logs unchanged.
std::string LoggedBody(const std::string& strBody) {
  if (strBody.size() <= kLoggedBodyBytes) return strBody;
  return strBody.substr(0, kLoggedBodyBytes) + "...(" + std::to_string(strBody.size()) + " bytes)";
}

// A POST to the conversion service whose answer may be at most
// kMaxServiceAnswer bytes; a longer one ends the exchange (Error::Canceled)
// with *pbTooLarge set.
// *pnVerifyResult gets the certificate verification result.
httplib::Result PostBounded(const std::string& strBaseUrl, const char* pszHeader, const std::string& strBody,
                            bool* pbTooLarge, long* pnVerifyResult) {
  // A new client is built for each call, so no connection is kept between the request and the
  // polls.
  httplib::Client client(strBaseUrl);
  // With a content_receiver set, httplib hands the bytes to the receiver instead of the body. They
  // are collected here and moved into the body after the exchange.
  auto pAnswer = std::make_shared<std::string>();
  *pbTooLarge = false;
  httplib::Request req;
  req.method = "POST";
  req.path = "/";
  req.headers = httplib::Headers{{pszHeader, "1"}, {"Content-Type", "text/plain"}};
  req.body = strBody;
  // Returning false aborts the transfer. For example, with exactly 4 MiB already held, a further
  // 1-byte chunk is refused and res comes back as an error.
  req.content_receiver = [pAnswer, pbTooLarge](const char* pData, size_t nLen, uint64_t, uint64_t) {
    if (pAnswer->size() + nLen > kMaxServiceAnswer) {
      *pbTooLarge = true;
      return false;
    }
    pAnswer->append(pData, nLen);
    return true;
  };
  httplib::Result res = client.send(req);
  *pnVerifyResult = client.get_openssl_verify_result();
  // Only a successful exchange gets the collected bytes; a failed or aborted one leaves the result
  // without a value.
  if (res) res.value().body = std::move(*pAnswer);
  return res;
}

// Why the service could not be reached, with the library's error name and,
// for a certificate that was not trusted, the verification result.
std::string DescribeFailure(const httplib::Result& res, long nVerifyResult) {
  // to_string gives the error's name; the cases below add a plain reason, and other errors keep
  // the name alone.
  std::string text = httplib::to_string(res.error());
  switch (res.error()) {
    case httplib::Error::Connection:
      text += " (connection refused or host unreachable)";
      break;
    case httplib::Error::ConnectionTimeout:
      text += " (time-out)";
      break;
    case httplib::Error::Read:
    case httplib::Error::Write:
      text += " (connection closed or time-out)";
      break;
    case httplib::Error::SSLServerVerification:
      text += std::string(" (certificate not trusted: ") + X509_verify_cert_error_string(nVerifyResult) + ")";
      break;
    default:
      break;
  }
  return text;
}

// The job keeps its status text for a service it cannot reach; the log and
// the owner's diagnostics say why.
void ReportUnreachable(ITransferOwner* pOwner, const std::string& strBaseUrl, const wchar_t* pszFunction,
                       const httplib::Result& res, long nVerifyResult) {
  // Built once, then given both to the narrow log and to OnDiagnostic, which runs on the job's
  // thread.
  const std::string text = "conversion service " + strBaseUrl + " not reached: " + DescribeFailure(res, nVerifyResult);
  HU_LOGA(pszFunction, "%s", text.c_str());
  if (pOwner) pOwner->OnDiagnostic(text.c_str());
}

// Conversions through the ANSI code page: the suite services' own.
std::string ToAnsi(const std::wstring& text) { return ZVStringUtils::WideToAnsi(text); }
std::wstring FromAnsi(const std::string& text) { return ZVStringUtils::AnsiToWide(text); }

// The positional pattern "{0}", "{1}" filled with the arguments as given.
std::string FormatPositional(const char* pattern, std::initializer_list<std::string> args) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '{' && p[1] >= '0' && p[1] <= '9' && p[2] == '}') {
      size_t index = static_cast<size_t>(p[1] - '0');
      if (index < args.size()) out += *(args.begin() + index);
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

// The hook pointer is copied under the lock and called outside it, so a hook can call the test
// entry points that take the non-recursive g_testLock. Every text still goes on to the report
// manager.
void ReportConvertFailure(const std::string& text) {
  void (*pfnHook)(const std::string&);
  {
    std::lock_guard<std::mutex> guard(g_testLock);
    pfnHook = g_pfnReportHook;
  }
  if (pfnHook) pfnHook(text);
  ZVReportMgr::CReportManager::GetInstance()->ReportConvert(text.c_str(), 0);
}

std::string AssembleSecretId() {
  std::string s;
  s += P2W_DEPLOY_ID_0;
  s += P2W_DEPLOY_ID_1;
  s += P2W_DEPLOY_ID_2;
  return s;
}

std::string AssembleSecretKey() {
  std::string s;
  s += P2W_DEPLOY_KEY_0;
  s += P2W_DEPLOY_KEY_1;
  return s;
}

// jsoncpp's "as string" for scalars; false for objects and arrays, which have
// no string form.
bool ScalarAsString(const Json::Value& value, std::string* out) {
  if (value.isObject() || value.isArray()) return false;
  *out = value.asString();
  return true;
}

// Compares ASCII characters without case and requires equal lengths. "ABC" against "abc" is true.
// "ab" against "abc" is false, because the loop stops at i == 2 and b[2] is not the terminator.
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

const wchar_t kParseFailed[] = L"解析失败，请重试！";
const wchar_t kParseError[] = L"解析错误，请重试！";
const wchar_t kConverting[] = L"解析中，请等待...";
const wchar_t kNetworkText[] = L"请允许程序访问外部网络并重试！";

// A valid JSON answer whose values have other types than the protocol's: the
// rules cannot judge it, so it counts as a service error.
SERVICERESULT TypeError(const char* what) {
  // Code 3 is neither 1 nor 2, so a type error in a poll ends DoTransferTask's loop.
  std::string text = FormatPositional("json type error: {0}", {what});
  HU_LOG(L"CHttplibUtils::ParseJson", L"%s", FromAnsi(text).c_str());
  ReportConvertFailure(std::string("Parse Json, Type_error: ") + what);
  return SERVICERESULT{3, kParseError};
}

}  // namespace

// The storage client is built once per object, from config.json in the working directory, with the
// joined credentials and region set before OxaAPI is constructed.
CHttplibUtils::CHttplibUtils(ITransferOwner* pOwner) : m_pOwner(pOwner), m_strBaseUrl(P2W_DEPLOY_SERVICE_URL) {
  vapora_oxa::OxaConfig config("config.json");
  config.SetSecretId(AssembleSecretId());
  config.SetSecretKey(AssembleSecretKey());
  config.SetRegion(kRegion);
  m_pOxaApi = std::make_unique<vapora_oxa::OxaAPI>(config);
}

CHttplibUtils::~CHttplibUtils() = default;

// ---- the job ---------------------------------------------------------------

PDF2WORDRESULT CHttplibUtils::StartTransger(const std::wstring& strPdfPath, const std::wstring& strWordFolder) {
  // Taken first, so the 121 s "still running" notice in DoTransferTask counts from the start of
  // the whole job, upload included.
  m_dwStartTime = GetTickCount();
  // A failed check ends the job before any network use and returns success 0 with an empty path.
  if (!CheckConfigMd5()) {
    SetLogText(L"程序文件md5校验失败，请重新安装软件！");
    ReportConvertFailure("verify md5 fail");
    Sleep(500);
    return PDF2WORDRESULT{};
  }
  // Cleared so that a previous job's estimate in the same process does not carry into this one.
  g_currentProgress.store(0, std::memory_order_relaxed);
  g_threshold.store(0, std::memory_order_relaxed);
  HU_LOG(L"CHttplibUtils::StartTransger", L"开始上传pdf到oxa");

  std::string strObjectUrl;
  LPCWSTR pszText = L"";
  int nUploaded = UploadFileToOxa(strPdfPath, strObjectUrl, &pszText);
  // The upload's text is shown whether it succeeded or not. On failure the bar is posted back to
  // 0.
  SetLogText(pszText);
  if (!nUploaded) {
    HU_LOG(L"CHttplibUtils::StartTransger", L"结束上传pdf到oxa，上传失败");
    PostProgress(0);
    return PDF2WORDRESULT{};
  }
  HU_LOG(L"CHttplibUtils::StartTransger", L"结束上传pdf到oxa，上传成功");
  PostProgress(25);

  std::wstring strWordPath = MakeWordPath(strPdfPath, strWordFolder);
  PDF2WORDRESULT result = DoTransferTask(strObjectUrl, strWordPath);
  // Any failure after the upload, whether request, poll or download, posts 0, so the bar never
  // stays at a milestone.
  PostProgress(result.success == 1 ? 100 : 0);
  return result;
}

int CHttplibUtils::UploadFileToOxa(const std::wstring& strPdfPath, std::string& strObjectUrl, LPCWSTR* pszText) {
  std::string strPath = ToAnsi(strPdfPath);
  if (strPath.find_last_of(".pdf") == std::string::npos) {
    *pszText = L"错误：请选择pdf文件。";
    return 0;
  }
  // A path without '/' is refused before any progress or status text is shown.
  if (strPath.find('/') == std::string::npos) {
    *pszText = L"错误：文件路径格式错误。";
    return 0;
  }
  PostProgress(5);
  // While PutObject blocks, the estimate creeps from 5 toward 25 every 600 ms. The timer stops
  // before the value would reach 25, so it shows at most 24 until the milestone 25 is posted.
  StartProgressTimer(5, 25, 600);
  SetLogText(L"正在上传");

  std::string strKey = MakeObjectKey();
  vapora_oxa::PutObjectByFileReq req(P2W_DEPLOY_BUCKET, strKey, strPath);
  {
    std::lock_guard<std::mutex> guard(g_testLock);
    req.SetHttps(g_bStorageHttps);
  }
  req.AddHeader(kStorageClassHeader, kStorageClass);
  vapora_oxa::PutObjectByFileResp resp;
  vapora_oxa::OxaResult result = m_pOxaApi->PutObject(req, &resp);
  StopProgressTimer();

  if (result.IsSucc()) {
    // The conversion service receives this URL, not the key.
    strObjectUrl = m_pOxaApi->GetObjectUrl(P2W_DEPLOY_BUCKET, strKey, true, "");
    HU_LOGA(L"CHttplibUtils::UploadFileToOxa", "成功上传PDF文件 oxa_url: %s", strObjectUrl.c_str());
    *pszText = L"成功上传PDF文件";
    return 1;
  }
  std::string text = FormatPositional("upload pdf error: err_code：{0}  err_info：{1}",
                                      {result.GetErrorCode(), result.GetErrorInfo()});
  ReportConvertFailure(text);
  HU_LOGA(L"CHttplibUtils::UploadFileToOxa", "上传pdf到oxa出错，错误原因: %s", text.c_str());
  *pszText = L"上传PDF文件错误，请稍后重试！";
  return 0;
}

// Three phases, each with its own estimate range: request (35), polling (35 to 80) and download
// (80 to 100). Each timer is stopped before the next milestone is posted.
PDF2WORDRESULT CHttplibUtils::DoTransferTask(const std::string& strObjectUrl, const std::wstring& strWordPath) {
  const wchar_t* kFunction = L"CHttplibUtils::DoTransferTask";
  HU_LOG(kFunction, L"开始转换");
  std::string strTaskId;
  SERVICERESULT request = DoTransferRequest(strObjectUrl, strTaskId);
  // DoTransferRequest returns only 0 or 1, so any failure ends the job with the request's own
  // message.
  if (request.code != 1) {
    HU_LOG(kFunction, L"转换请求发送失败");
    SetLogText(request.message);
    return PDF2WORDRESULT{};
  }
  HU_LOG(kFunction, L"转换请求发送成功");
  SetLogText(L"开始转换！");
  PostProgress(35);
  Sleep(500);
  HU_LOGA(kFunction, "任务ID %s", strTaskId.c_str());

  // The estimate runs toward 80 every 500 ms for the whole polling phase, however many polls it
  // takes.
  StartProgressTimer(35, 80, 500);
  HU_LOG(kFunction, L"开始轮询转换结果");
  std::string strDownloadUrl;
  SERVICERESULT query = QueryTransferResult(strTaskId, strDownloadUrl);
  SetLogText(query.message);
  bool bToldStillRunning = false;
  // Code 2 keeps polling every 3 s, with no limit on the number of polls. Codes 0, 1, 3 and 4 end
  // the loop, and their text is shown once.
  while (query.code == 2) {
    Sleep(3000);
    query = QueryTransferResult(strTaskId, strDownloadUrl);
    if (query.code != 2) {
      SetLogText(query.message);
      break;
    }
    // DWORD subtraction stays correct across GetTickCount's wrap-around. The notice is shown at
    // most once per job.
    if (!bToldStillRunning && GetTickCount() - m_dwStartTime >= 121000) {
      SetLogText(L"转换任务仍在进行中，请耐心等待...");
      bToldStillRunning = true;
    }
  }
  StopProgressTimer();

  if (query.code == 1) {
    HU_LOG(kFunction, L"轮询转换结果成功");
    PostProgress(80);
    // An empty URL, from an entry whose url was null or "", counts as a failed download without
    // any request being made.
    if (!strDownloadUrl.empty() && DownloadWord(strDownloadUrl, strWordPath)) {
      return PDF2WORDRESULT{1, strWordPath};
    }
    return PDF2WORDRESULT{};
  }
  HU_LOG(kFunction, L"轮询转换结果失败");
  return PDF2WORDRESULT{};
}

// ---- the conversion service protocol ------------------------------------------

SERVICERESULT CHttplibUtils::DoTransferRequest(const std::string& strObjectUrl, std::string& strTaskId) {
  const wchar_t* kFunction = L"CHttplibUtils::DoTransferRequest";
  bool bTooLarge = false;
  long nVerify = 0;
  httplib::Result res = PostBounded(m_strBaseUrl, "AddTransTaskUrl", strObjectUrl, &bTooLarge, &nVerify);
  // Only an unreachable service is retried, once and after 5 s. An oversized answer or a non-200
  // status is not retried.
  if (!res && !bTooLarge) {
    ReportUnreachable(m_pOwner, m_strBaseUrl, kFunction, res, nVerify);
    ReportConvertFailure("fail to connect internet");
    Sleep(5000);
    res = PostBounded(m_strBaseUrl, "AddTransTaskUrl", strObjectUrl, &bTooLarge, &nVerify);
    if (!res && !bTooLarge) {
      ReportUnreachable(m_pOwner, m_strBaseUrl, kFunction, res, nVerify);
      return SERVICERESULT{0, kNetworkText};
    }
  }
  if (bTooLarge) {
    HU_LOGA(kFunction, "conversion service answer larger than %u bytes refused", unsigned(kMaxServiceAnswer));
    ReportConvertFailure("send transfer request error: answer too large");
    return SERVICERESULT{0, L"转换请求发送失败，请检查网络原因并重试。"};
  }
  // res holds an answer here, because both paths without one have returned above.
  if (res->status == 200) {
    HU_LOGA(kFunction, "发送转换请求返回值 body: %s  reason: %s", LoggedBody(res->body).c_str(), res->reason.c_str());
    strTaskId = res->body;
    return SERVICERESULT{1, L"发送转换请求成功！"};
  }
  std::string text = FormatPositional("send transfer request error: err_code：{0}，err_info：{1}",
                                      {std::to_string(res->status), res->reason});
  HU_LOG(kFunction, L"查询转换结果失败，失败原因：%s", FromAnsi(text).c_str());
  ReportConvertFailure(text);
  return SERVICERESULT{0, L"转换请求发送失败，请检查网络原因并重试。"};
}

// A poll that cannot reach the service is not retried. It returns 0, which ends DoTransferTask's
// loop at once.
SERVICERESULT CHttplibUtils::QueryTransferResult(const std::string& strTaskId, std::string& strDownloadUrl) {
  const wchar_t* kFunction = L"CHttplibUtils::QueryTransferResult";
  HU_LOG(kFunction, L"发送查询转换结果请求");
  bool bTooLarge = false;
  long nVerify = 0;
  httplib::Result res = PostBounded(m_strBaseUrl, "QueryTask", strTaskId, &bTooLarge, &nVerify);
  // Checked before !res, because an oversized answer also leaves res without a value.
  if (bTooLarge) {
    // Too long to be a status answer: unparsable, as a broken one is.
    HU_LOGA(kFunction, "conversion service answer larger than %u bytes refused", unsigned(kMaxServiceAnswer));
    return SERVICERESULT{4, kParseFailed};
  }
  if (!res) {
    ReportUnreachable(m_pOwner, m_strBaseUrl, kFunction, res, nVerify);
    ReportConvertFailure("fail to connect internet");
    return SERVICERESULT{0, kNetworkText};
  }
  if (res->status == 200) return ParseJson(res->body, strDownloadUrl);
  std::string text = FormatPositional("query transfer result: err_code：{0}，err_info：{1}",
                                      {std::to_string(res->status), res->reason});
  HU_LOG(kFunction, L"查询转换结果失败，失败原因：%s", FromAnsi(text).c_str());
  ReportConvertFailure(text);
  return SERVICERESULT{0, L"转换失败，请稍后重试！"};
}

// Decides in this order: unparsable text gives 4. A non-object root or wrongly typed values give
// 3. A code other than the string "SUCCESS" gives 3. A state of "RUNNING" or "WAITING" gives 2,
// and any state other than "FINISH" gives 0. FINISH with no map entries gives 2. The first entry's
// state 10000 gives 1 with its url, and any other number gives 3.
SERVICERESULT CHttplibUtils::ParseJson(const std::string& strBody, std::string& strDownloadUrl) {
  const wchar_t* kFunction = L"CHttplibUtils::ParseJson";
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool bParsed = false;
  try {
    bParsed = reader->parse(strBody.data(), strBody.data() + strBody.size(), &root, &errors);
  } catch (const std::exception&) {
    // Nesting past the reader's depth limit is reported by an exception.
    bParsed = false;
  }
  // Either a false return or any error text counts as unparsable.
  if (!bParsed || !errors.empty()) {
    HU_LOG(kFunction, L"解析失败，请重试！");
    return SERVICERESULT{4, kParseFailed};
  }
  if (!root.isObject()) return TypeError("root");

  // A missing code is null, which ScalarAsString accepts as "". It then fails the SUCCESS test and
  // returns 3, not a type error.
  const Json::Value& code = root["code"];
  std::string strCode;
  if (!ScalarAsString(code, &strCode)) return TypeError("code");
  if (!(code.isString() && strCode == "SUCCESS")) {
    std::string text = FormatPositional("json[code] != SUCCESS 返回码错误：{0}", {strCode});
    ReportConvertFailure("Parse Json, Error_code: " + strCode);
    HU_LOG(kFunction, L"%s", FromAnsi(text).c_str());
    return SERVICERESULT{3, kParseError};
  }

  const Json::Value& data = root["data"];
  if (!data.isNull() && !data.isObject()) return TypeError("data");
  // With data null, the state tested is data itself. Null is not a string, so such an answer
  // returns 0 with the unknown-error text.
  const Json::Value& state = data.isObject() ? data["state"] : data;
  std::string strState;
  if (!ScalarAsString(state, &strState)) return TypeError("data/state");
  if (state.isString() && (strState == "RUNNING" || strState == "WAITING")) return SERVICERESULT{2, kConverting};
  if (!(state.isString() && strState == "FINISH")) return SERVICERESULT{0, L"未知错误"};

  // data is always an object here, because a null data has already returned 0 above.
  const Json::Value& docs = data["docStateMap"];
  if (!docs.isNull() && !docs.isObject()) return TypeError("data/docStateMap");
  Json::Value::Members names = docs.isObject() ? docs.getMemberNames() : Json::Value::Members();
  // FINISH with an empty or missing map counts as still running, so DoTransferTask polls again.
  if (names.empty()) return SERVICERESULT{2, kConverting};
  // Member names come sorted in byte order; the first one decides.
  const Json::Value& doc = docs[names.front()];
  if (!doc.isObject()) return TypeError("data/docStateMap/entry");
  const Json::Value& docState = doc["state"];
  if (!docState.isNumeric()) return TypeError("data/docStateMap/entry/state");
  // Any other number, such as 20000, is logged through asString and returns 3, which ends the
  // polling.
  if (docState.isInt() && docState.asInt() == 10000) {
    std::string strUrl;
    if (!ScalarAsString(doc["url"], &strUrl)) return TypeError("data/docStateMap/entry/url");
    strDownloadUrl = strUrl;
    return SERVICERESULT{1, L"转换成功，开始下载Word"};
  }
  std::string strDocState = docState.asString();
  std::string text = FormatPositional("res[state].asInt() != 10000 返回码错误：{0}", {strDocState});
  HU_LOG(kFunction, L"%s", FromAnsi(text).c_str());
  ReportConvertFailure("Parse Json, State_code: " + strDocState);
  return SERVICERESULT{3, kParseFailed};
}

bool CHttplibUtils::DownloadWord(const std::string& strDownloadUrl, const std::wstring& strWordPath) {
  const wchar_t* kFunction = L"CHttplibUtils::DownloadWord";
  HU_LOG(kFunction, L"开始下载word");
  std::wstring strUrl = FromAnsi(strDownloadUrl);
  // The estimate creeps toward 100 every 800 ms while the blocking download runs. Only hr equal to
  // S_OK counts as success.
  StartProgressTimer(80, 100, 800);
  HRESULT hr = URLDownloadToFileW(nullptr, strUrl.c_str(), strWordPath.c_str(), 0, nullptr);
  StopProgressTimer();
  if (hr != S_OK) {
    HU_LOG(kFunction, L"下载失败");
    HU_LOGA(kFunction, "download of %s failed, hr=0x%08x", strDownloadUrl.c_str(), static_cast<unsigned>(hr));
    SetLogText(L"下载文件失败");
    return false;
  }
  HU_LOG(kFunction, L"下载成功");
  SetLogText(L"下载完成");
  return true;
}

// ---- status texts --------------------------------------------------------------

void CHttplibUtils::SetLogText(LPCWSTR pszText) {
  // Returns without waiting. AsyncUpdateLog runs later on the UI thread unless m_factory has
  // revoked it by then.
  ZVPostTask(zvbase::kThreadUI, zvbase::Location{"CHttplibUtils::SetLogText", "CHttplibUtils.cpp", __LINE__},
             m_factory.NewRunnableMethod(&CHttplibUtils::AsyncUpdateLog, pszText));
}

void CHttplibUtils::AsyncUpdateLog(LPCWSTR pszText) {
  HU_LOG(L"CHttplibUtils::AsyncUpdateLog", L"更新实时文本 %s", pszText);
  // With no owner, the text reaches only the log line above.
  if (m_pOwner) m_pOwner->SetStatusText(pszText);
}

// ---- progress ------------------------------------------------------------------

void CHttplibUtils::PostProgress(int nValue) {
  // GetMainWnd may be called from any thread, so this runs on the worker. A null owner or window
  // drops the value.
  HWND hWnd = m_pOwner ? m_pOwner->GetMainWnd() : nullptr;
  if (hWnd) PostMessageW(hWnd, WM_TRANSFER_PROGRESS, static_cast<WPARAM>(nValue), 0);
}

// The pair is stored before SetTimer, so the first tick already sees the new range. SetTimer with
// the same window and id replaces a running timer and restarts its period.
void CHttplibUtils::StartProgressTimer(int nStart, int nThreshold, UINT uPeriod) {
  g_currentProgress.store(nStart, std::memory_order_relaxed);
  g_threshold.store(nThreshold, std::memory_order_relaxed);
  HWND hWnd = m_pOwner ? m_pOwner->GetMainWnd() : nullptr;
  if (hWnd) SetTimer(hWnd, TRANSFER_PROGRESS_TIMER_ID, uPeriod, &CHttplibUtils::OnTimerProgress);
}

void CHttplibUtils::StopProgressTimer() {
  // Only the timer stops; the shared values keep the last estimate, and
  // GetCurrentProgressForTesting can read it.
  HWND hWnd = m_pOwner ? m_pOwner->GetMainWnd() : nullptr;
  if (hWnd) KillTimer(hWnd, TRANSFER_PROGRESS_TIMER_ID);
}

// Each tick adds 0 to 4. When the sum would reach the threshold, the timer kills itself and leaves
// the value short. For example, at 22 of 25 with a step of 3, 25 ≥ 25 stops the timer and 22
// stays.
void CALLBACK CHttplibUtils::OnTimerProgress(HWND hWnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime) {
  (void)uMsg;
  (void)dwTime;
  // Seeded on every tick, as the estimate always was: ticks within the same
  // second take the same step.
  srand(static_cast<unsigned>(_time64(nullptr)));
  int nStep = rand() % 5;
  int nCurrent = g_currentProgress.load(std::memory_order_relaxed);
  int nThreshold = g_threshold.load(std::memory_order_relaxed);
  HU_LOG(L"CHttplibUtils::OnTimerProgress", L"转换进度：currentProgress：%d , addProgress: %d , threshold: %d",
         nCurrent, nStep, nThreshold);
  if (nCurrent + nStep >= nThreshold) {
    KillTimer(hWnd, idEvent);
    return;
  }
  // The value stored and the value posted are the same, so the window and the shared state agree.
  g_currentProgress.store(nCurrent + nStep, std::memory_order_relaxed);
  PostMessageW(hWnd, WM_TRANSFER_PROGRESS, static_cast<WPARAM>(nCurrent + nStep), 0);
}

// ---- helpers -------------------------------------------------------------------

bool CHttplibUtils::CheckConfigMd5() {
  std::wstring strDir;
  {
    std::lock_guard<std::mutex> guard(g_testLock);
    strDir = g_configDirForTesting;
  }
  if (strDir.empty()) {
    wchar_t szModule[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, szModule, MAX_PATH);
    strDir.assign(szModule, n);
    size_t slash = strDir.rfind(L'/');
    // Keeps the trailing slash: a module path of "/opt/app/bin" leaves "/opt/app/".
    strDir.resize(slash == std::wstring::npos ? 0 : slash + 1);
  }
  std::wstring strPath = strDir + L"/config.json";
  DWORD dwAttributes = GetFileAttributesW(strPath.c_str());
  // A missing file, or a directory of that name, fails the check without opening anything.
  if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;

  FILE* pFile = fopen(ToAnsi(strPath).c_str(), "rb");
  if (!pFile) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  unsigned char buffer[4096];
  size_t got;
  while (ok && (got = fread(buffer, 1, sizeof buffer, pFile)) > 0) ok = EVP_DigestUpdate(ctx, buffer, got) == 1;
  ok = ok && !ferror(pFile);
  fclose(pFile);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return false;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Two hex digits per byte: 0x3A gives "3a", so MD5's 16 bytes give 32 characters.
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return EqualsNoCase(hex, P2W_DEPLOY_CONFIG_MD5);
}

// Takes the last path component and strips ".pdf" (exact case), or else its last extension.
// "/home/u/report.pdf" gives "report", and "/home/u/a.b.PDF" gives "a.b". A path with no '/', or
// with an empty last component such as "/home/u/", gets a random number below 1000000 as its name.
std::wstring CHttplibUtils::GetFileStem(const std::wstring& strPdfPath) {
  size_t nLastAny = strPdfPath.find_last_of(L".pdf");
  size_t nLastSlash = strPdfPath.rfind(L'/');
  std::wstring strName = nLastSlash == std::wstring::npos ? std::wstring() : strPdfPath.substr(nLastSlash + 1);
  if (nLastAny == std::wstring::npos || nLastSlash == std::wstring::npos || strName.empty()) {
    srand(static_cast<unsigned>(_time64(nullptr)));
    return std::to_wstring(static_cast<unsigned>(rand()) % 1000000u);
  }
  const std::wstring kPdf = L".pdf";
  if (strName.size() >= kPdf.size() && strName.compare(strName.size() - kPdf.size(), kPdf.size(), kPdf) == 0) {
    return strName.substr(0, strName.size() - kPdf.size());
  }
  // Any other ending ("report.PDF", "notes.txt"): the name without its
  // extension; a name whose only dot leads it keeps the dot.
  size_t nDot = strName.rfind(L'.');
  if (nDot != std::wstring::npos && nDot > 0) return strName.substr(0, nDot);
  return strName;
}

std::wstring CHttplibUtils::MakeWordPath(const std::wstring& strPdfPath, const std::wstring& strWordFolder) {
  std::wstring strStem = GetFileStem(strPdfPath);
  // A '/' is added only when the folder does not already end in one. "/out" and "/out/" both give
  // "/out/report.doc". An empty folder gives "report.doc", relative to the working directory.
  if (strWordFolder.empty() || strWordFolder.back() == L'/') return strWordFolder + strStem + kWordExtension;
  return strWordFolder + L"/" + strStem + kWordExtension;
}

std::string CHttplibUtils::MakeObjectKey() {
  unsigned char bytes[12];
  size_t got = 0;
  // getrandom may fill fewer bytes than asked or fail. The loop calls it until all 12 bytes are
  // filled, so it never returns a short key.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // RFC 4648 section 5 alphabet; 12 bytes make exactly 16 characters.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    // Each 3 bytes form 24 bits, which are cut into four 6-bit indexes. The bytes 0x00 0x00 0x01
    // give "AAAB".
    uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    encoded += kAlphabet[(v >> 18) & 63];
    encoded += kAlphabet[(v >> 12) & 63];
    encoded += kAlphabet[(v >> 6) & 63];
    encoded += kAlphabet[v & 63];
  }
  OutputDebugStringA(encoded.c_str());
  std::string key = FormatPositional("{0}.pdf", {encoded});
  // Recorded under the lock for GetLastObjectKeyForTesting; a later upload overwrites it.
  std::lock_guard<std::mutex> guard(g_testLock);
  g_lastObjectKey = key;
  return key;
}

// ---- ForTesting ------------------------------------------------------------------

void CHttplibUtils::SetStorageHttpsForTesting(bool bHttps) {
  std::lock_guard<std::mutex> guard(g_testLock);
  // Passing true restores https only where the deployment uses it.
  g_bStorageHttps = bHttps && P2W_DEPLOY_STORAGE_HTTPS != 0;
}

void CHttplibUtils::SetConfigDirForTesting(const std::wstring& strDir) {
  std::lock_guard<std::mutex> guard(g_testLock);
  // CheckConfigMd5 reads this at the start of each job, so a change applies from the next
  // StartTransger.
  g_configDirForTesting = strDir;
}

int CHttplibUtils::GetCurrentProgressForTesting() { return g_currentProgress.load(std::memory_order_relaxed); }
int CHttplibUtils::GetThresholdForTesting() { return g_threshold.load(std::memory_order_relaxed); }
// Lets a test drive OnTimerProgress from chosen values without starting a job.
void CHttplibUtils::SetProgressForTesting(int nCurrent, int nThreshold) {
  g_currentProgress.store(nCurrent, std::memory_order_relaxed);
  g_threshold.store(nThreshold, std::memory_order_relaxed);
}
void CHttplibUtils::SetReportHookForTesting(void (*pfnHook)(const std::string& strText)) {
  std::lock_guard<std::mutex> guard(g_testLock);
  // ReportConvertFailure reads this under the same lock before each report.
  g_pfnReportHook = pfnHook;
}
std::string CHttplibUtils::GetLastObjectKeyForTesting() {
  std::lock_guard<std::mutex> guard(g_testLock);
  return g_lastObjectKey;
}
