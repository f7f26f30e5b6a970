#pragma once

// The base of a class whose objects own something that must not be shared:
// deriving from it deletes the class's copies, and with them its moves.
class NonCopyable {
 protected:
  NonCopyable() = default;

 private:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
};
