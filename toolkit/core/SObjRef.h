#pragma once
// Reference counting of toolkit objects: bitmaps, fonts, skins, style pools, render targets and
// factories are shared between their pools and the windows that use them. An object starts
// with one reference (its creator's); Release deletes it at zero.
#include <atomic>
#include <utility>

namespace SOUI {

struct IObjRef {
  virtual long AddRef() = 0;
  virtual long Release() = 0;

 protected:
  virtual ~IObjRef() = default;
};

// The counting half of an object: T is the interface (or base class) it implements.
template <class T>
class TObjRefImpl : public T {
 public:
  using T::T;
  long AddRef() override { return ++refs_; }
  long Release() override {
    long left = --refs_;
    if (left == 0) OnFinalRelease();
    return left;
  }
  long RefCount() const { return refs_.load(); }

 protected:
  virtual void OnFinalRelease() { delete this; }

 private:
  std::atomic<long> refs_{1};
};

// Smart pointer over AddRef/Release. Constructing from a raw pointer takes a new reference;
// Attach adopts one the caller already owns (a freshly created object).
template <class T>
class SAutoRefPtr {
 public:
  SAutoRefPtr() = default;
  SAutoRefPtr(std::nullptr_t) {}
  SAutoRefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  SAutoRefPtr(const SAutoRefPtr& o) : SAutoRefPtr(o.p_) {}
  SAutoRefPtr(SAutoRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  SAutoRefPtr(const SAutoRefPtr<U>& o) : SAutoRefPtr(static_cast<T*>(o.get())) {}
  ~SAutoRefPtr() {
    if (p_) p_->Release();
  }
  SAutoRefPtr& operator=(SAutoRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  // Takes over a reference the caller owns.
  void Attach(T* p) {
    if (p_) p_->Release();
    p_ = p;
  }
  static SAutoRefPtr Adopt(T* p) {
    SAutoRefPtr r;
    r.p_ = p;
    return r;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  operator T*() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Makes a new counted object and hands back its only reference.
template <class T, class... Args>
SAutoRefPtr<T> MakeRef(Args&&... args) {
  return SAutoRefPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace SOUI
