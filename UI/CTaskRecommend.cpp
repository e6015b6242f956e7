/*
 * Runs one advert click on a worker thread: it gets a manager from the module, opens the item, and
 * reports each step to the panel through PostAdStatusScript.
 */
#include "UI/CTaskRecommend.h"

#include "Share/Log.h"
#include "UI/CBLLWkeWebAd.h"

namespace {
constexpr const wchar_t* kOpened = L"打开成功";
constexpr const wchar_t* kFailed = L"打开失败";
}  // namespace

bool CTaskRecommend::Run(HANDLE) {
  LOG_TRACE(L"===BEGIN=== CTaskRecommend::Run,{}", adNumber);
  // State 0 carries no script; it only tells the status callback that the task began.
  PostAdStatusScript(panel, 0, nullptr, adNumber);
  bool opened = false;
  IBLLAdvertiseMgr* manager = getManager ? getManager() : nullptr;
  if (manager) {
    manager->SetTaskFlag(true);
    manager->SetCallback(this);
    manager->SetUserId(userId.c_str());
    // Without a manager, opened stays false, so the page still gets finish;打开失败 and then state 2.
    opened = manager->OpenItem(text1.c_str(), text2.c_str(), text3.c_str());
  } else {
    LOG_ERROR(L"CTaskRecommend::Run,no advert manager");
  }
  const std::wstring result = std::wstring(L"finish;") + (opened ? kOpened : kFailed);
  ReportAdStatus(result.c_str());
  if (manager && releaseManager) releaseManager(&manager);
  PostAdStatusScript(panel, 2, nullptr, adNumber);
  LOG_TRACE(L"===END=== CTaskRecommend::Run,{}", adNumber);
  return true;
}

void CTaskRecommend::ReportAdStatus(const wchar_t* text) {
  // A null text from the module becomes empty, which still yields a script of just the number and
  // ';'.
  PostAdStatusScript(panel, 1, text ? text : L"", adNumber);
}
