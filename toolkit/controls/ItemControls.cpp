/*
 * Registers the scrolling and item control classes with the application's class factory, so that
 * XML can create them by name.
 */
#include "toolkit/controls/ItemControls.h"

#include "toolkit/SApplication.h"
#include "toolkit/controls/SComboBase.h"
#include "toolkit/controls/SHeaderCtrl.h"
#include "toolkit/controls/SItemPanel.h"
#include "toolkit/controls/SListBox.h"
#include "toolkit/controls/SPanel.h"
#include "toolkit/controls/SScrollView.h"
#include "toolkit/controls/STileView.h"

namespace SOUI {

void RegisterItemControls() {
  SApplication* app = SApplication::getSingletonPtr();
  // Without an application there is no factory to register with, so the call does nothing.
  if (!app) return;
  app->RegisterWindowClass<SPanel>();
  app->RegisterWindowClass<SScrollView>();
  app->RegisterWindowClass<SListBox>();
  app->RegisterWindowClass<STileView>();
  app->RegisterWindowClass<SHeaderCtrl>();
  app->RegisterWindowClass<SComboBase>();
}

}  // namespace SOUI
