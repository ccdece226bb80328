// Errors of the hex control. The control reports every refusal by raising one of these; the widget
// layer catches them in its event handlers and shows them in a message box.
#pragma once

#include <stdexcept>
#include <string>

namespace kavelin::hex {

// The control's own error: refused arguments, refused edits, cancelled operations.
class EHexEditor : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read or written ("Cannot open %s.\r\n(%s.)").
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checked arithmetic and digit texts that do not fit their result ("Integer overflow").
class EIntOverflow : public std::overflow_error {
 public:
  EIntOverflow() : std::overflow_error("Integer overflow") {}
};

class EDivByZero : public std::domain_error {
 public:
  EDivByZero() : std::domain_error("Division by zero") {}
};

// A decimal text that is not a number ("'%s' is not a valid integer value").
class EConvertError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace kavelin::hex
