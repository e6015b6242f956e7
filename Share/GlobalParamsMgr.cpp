/*
 * Gives the single launch-state object, built on its first use.
 */
#include "Share/GlobalParamsMgr.h"

GlobalParamsMgr& GlobalParamsMgr::Instance() {
  static GlobalParamsMgr instance;
  return instance;
}
