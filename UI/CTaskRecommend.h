#pragma once
// CTaskRecommend: one advert click's work on a panel's worker pool. It asks the advertising
// module for a manager (the panel's "getRUVAdvertiseMgrDLL2"), switches it on, hands it this
// task as its status callback with the signed-in user id, asks it to open the item of the three
// texts and gives the manager back ("releaseRUVAdvertiseMgrDLL2", by the pointer's address). Every step reaches the panel
// only through PostAdStatusScript: state 0 at the start, state 1 with each module text and with
// "finish;打开成功" or "finish;打开失败", state 2 at the end.
#include <string>

#include "Share/ITask.h"
#include "UI/IAdvertiseModule.h"

class CBLLWkeWebAd;

class CTaskRecommend : public ITask, public IBLLAdvertiseMgrInterface {
 public:
  CTaskRecommend() = default;

  bool Run(HANDLE thread) override;
  bool Stop() override { return false; }  // one call into the module; nothing to cut short
  void ReportAdStatus(const wchar_t* text) override;

  // Filled by the panel before the task is queued.
  int adNumber = 0;
  std::wstring text1;
  std::wstring text2;
  std::wstring text3;
  std::wstring userId;
  GetRUVAdvertiseMgrProc getManager = nullptr;
  ReleaseRUVAdvertiseMgrProc2 releaseManager = nullptr;
  CBLLWkeWebAd* panel = nullptr;
};
