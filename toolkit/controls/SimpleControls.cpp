/*
 * Registers each simple control class with the application singleton's factory. When no
 * application exists yet, this silently does nothing, so it has to run after the application is
 * created.
 */
#include "toolkit/controls/SimpleControls.h"

#include "toolkit/SApplication.h"
#include "toolkit/controls/SAnimateImgWnd.h"
#include "toolkit/controls/SCmnCtrls.h"
#include "toolkit/controls/SEdit.h"
#include "toolkit/controls/SProgress.h"
#include "toolkit/controls/STabCtrl.h"

namespace SOUI {

void RegisterSimpleControls() {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return;
  app->RegisterWindowClass<SLink>();
  app->RegisterWindowClass<SImageButton>();
  app->RegisterWindowClass<SIconWnd>();
  app->RegisterWindowClass<SCheckBox>();
  app->RegisterWindowClass<SEdit>();
  app->RegisterWindowClass<SProgress>();
  app->RegisterWindowClass<SAnimateImgWnd>();
  app->RegisterWindowClass<STabCtrl>();
  app->RegisterWindowClass<STabPage>();
}

}  // namespace SOUI
