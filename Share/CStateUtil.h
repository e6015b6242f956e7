#pragma once
// A bit-set value for task-like states.
#include <cstdint>

class CStateUtil {
 public:
  CStateUtil() = default;
  CStateUtil(const CStateUtil& other) : m_state(other.m_state) {}
  CStateUtil& operator=(const CStateUtil& other) {
    m_state = other.m_state;
    return *this;
  }
  virtual ~CStateUtil() = default;

  virtual CStateUtil& SetState(std::int32_t value) {
    m_state = value;
    return *this;
  }
  // Sets the bits; returns the new value.
  virtual std::int32_t AddState(std::int32_t bits) { return m_state |= bits; }
  // Clears the bits; returns the new value.
  virtual std::int32_t RemoveState(std::int32_t bits) { return m_state &= ~bits; }
  // True when every given bit is set.
  virtual bool HasState(std::int32_t bits) const { return (m_state & bits) == bits; }
  virtual std::int32_t GetState() const { return m_state; }

 protected:
  std::int32_t m_state = 0;
};
