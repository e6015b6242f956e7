/*
 * Tests the COM object template: Object<Interface<I, IID>...> supplies QueryInterface, AddRef and
 * Release for the listed interface and IID pairs, with all of them sharing one reference count.
 * Both implements two interfaces and bumps a caller's counter in its destructor, so each test can
 * check exactly when, and how many times, the object is deleted. The last test checks that OLE
 * initialisation is treated as apartment initialisation and that each call is recorded per thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/core/Com.h"
#include "platform/core/ComPtr.h"

namespace {

using platform::ComPtr;
using platform::com::Interface;
using platform::com::Object;

struct IFirst : IUnknown {
  virtual int First() = 0;
};
struct ISecond : IUnknown {
  virtual int Second() = 0;
};

// The four IDs differ only in their first field. IID_IThird and IID_INone are never listed by
// Both, so they exercise the refusal path.
inline constexpr IID IID_IFirst = {0x1A2B3C01, 0x0001, 0x0001, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr IID IID_ISecond = {0x1A2B3C02, 0x0001, 0x0001, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr IID IID_IThird = {0x1A2B3C03, 0x0001, 0x0001, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr IID IID_INone = {0x1A2B3C04, 0x0001, 0x0001, {1, 2, 3, 4, 5, 6, 7, 8}};

// The destructor is private, so the object can only be destroyed through its last Release.
class Both final : public Object<Interface<IFirst, IID_IFirst>, Interface<ISecond, IID_ISecond>> {
 public:
  explicit Both(std::atomic<int>& deleted) : deleted_(deleted) {}
  int First() override { return 1; }
  int Second() override { return 2; }

 private:
  ~Both() override { ++deleted_; }
  std::atomic<int>& deleted_;
};

// What an asked-for pointer is: which interface of the object it is (0: none).
int WhichInterface(Both* both, void* pointer) {
  // The two bases sit at different addresses inside Both, so comparing against each cast tells
  // which interface pointer was handed out.
  if (pointer == static_cast<IFirst*>(both)) return 1;
  if (pointer == static_cast<ISecond*>(both)) return 2;
  return 0;
}

TEST(ComObject, QueryInterfaceAnswersTheListedIdsOnly) {
  struct Case {
    const char* name;
    const IID& iid;
    HRESULT result;
    int which;
  };
  // IUnknown is answered with the first listed interface, hence which 1.
  const Case cases[] = {
      {"IUnknown is the first interface", IID_IUnknown, S_OK, 1},
      {"first", IID_IFirst, S_OK, 1},
      {"second", IID_ISecond, S_OK, 2},
      {"an interface the object does not implement", IID_IThird, E_NOINTERFACE, 0},
      {"an id nobody has", IID_INone, E_NOINTERFACE, 0},
  };
  std::atomic<int> deleted{0};
  Both* both = new Both(deleted);
  for (const Case& c : cases) {
    // The output is preset to a non-null value so a refusal must visibly overwrite it with null.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(both->QueryInterface(c.iid, &out), c.result) << c.name;
    EXPECT_EQ(WhichInterface(both, out), c.which) << c.name;
    if (c.result == S_OK) {
      // The answer holds a reference of its own.
      EXPECT_EQ(both->AddRef(), 3u) << c.name;
      both->Release();
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr) << c.name;
    }
  }
  // A null output slot is E_POINTER, not a crash or E_NOINTERFACE.
  EXPECT_EQ(static_cast<IFirst*>(both)->QueryInterface(IID_IFirst, nullptr), E_POINTER);
  EXPECT_EQ(deleted.load(), 0);
  // Only the creation reference is left, so releasing through either interface drops it to 0 and
  // deletes the object once.
  EXPECT_EQ(static_cast<ISecond*>(both)->Release(), 0u);
  EXPECT_EQ(deleted.load(), 1);
}

TEST(ComObject, TheLastReleaseDeletesOnceWhateverTheThread) {
  std::atomic<int> deleted{0};
  Both* both = new Both(deleted);
  constexpr int kThreads = 4;
  constexpr int kRounds = 1000;
  // One reference is added up front for each Release the threads will make, so the creation
  // reference keeps the count above zero throughout.
  for (int i = 0; i < kThreads * kRounds; ++i) both->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([both] {
      for (int i = 0; i < kRounds; ++i) {
        ComPtr<ISecond> second;
        // Each round the ComPtr takes a reference from the query and gives it back when it leaves
        // scope, racing with the other threads on the same count.
        ASSERT_EQ(both->QueryInterface(IID_ISecond, reinterpret_cast<void**>(second.Put())), S_OK);
        EXPECT_EQ(second->Second(), 2);
        // This drops one of the references added before the threads started.
        static_cast<IFirst*>(both)->Release();
      }
    });
  for (auto& thread : threads) thread.join();
  // All 4000 extra references are gone, but the creation reference still holds the object.
  EXPECT_EQ(deleted.load(), 0);
  EXPECT_EQ(static_cast<IFirst*>(both)->Release(), 0u);
  EXPECT_EQ(deleted.load(), 1);
}

// OLE is the apartment model's initialisation: recorded with its answer, matched by its end.
TEST(ComOle, OleInitializeIsAnApartmentInitialisationAndEachCallIsRecorded) {
  // A fresh thread starts with no apartment state of its own, so the first initialisation can
  // answer S_OK whatever the test thread did.
  std::thread([] {
    platform::ResetOleCalls();
    EXPECT_EQ(platform::OleInitialize(nullptr), S_OK);
    // A second initialisation on the same thread succeeds with S_FALSE and still needs its own
    // matching uninitialisation below.
    EXPECT_EQ(platform::OleInitialize(nullptr), S_FALSE);
    platform::OleUninitialize();
    platform::OleUninitialize();
    // A thread in the multithreaded model cannot take OLE.
    ASSERT_EQ(platform::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(platform::OleInitialize(nullptr), RPC_E_CHANGED_MODE);
    // The CoInitializeEx and CoUninitialize calls do not appear in the record; only the five OLE
    // calls do.
    platform::CoUninitialize();
    // Each entry pairs whether the call was an initialisation with its answer; the two
    // uninitialisations record S_OK.
    const std::vector<platform::OleCall> expected = {
        {true, S_OK}, {true, S_FALSE}, {false, S_OK}, {false, S_OK}, {true, RPC_E_CHANGED_MODE}};
    EXPECT_EQ(platform::OleCalls(), expected);
    platform::ResetOleCalls();
    EXPECT_TRUE(platform::OleCalls().empty());
  }).join();
}

}  // namespace
