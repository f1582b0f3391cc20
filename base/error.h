// Error values: one small immutable type, compared by identity, wrapped with "%w".
//
// An empty Error means "no error": ok() is true, and as a condition it reads
// as false. A sentinel is one Error made once with New and compared with Is
// through any number of wraps. Errorf formats a message with the verbs %d %s
// %q %v %w %x (with optional 0 flag and width) and %%; %w inserts an Error's
// message and makes the new error wrap it. Error and Result are [[nodiscard]]:
// an error is handled or dropped on purpose, never by oversight.
#ifndef VESK_BASE_ERROR_H_
#define VESK_BASE_ERROR_H_

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace vesk {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with a fixed message, distinct from every other error.
  static Error New(std::string message);

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The full message; empty for "no error".
  const std::string& Message() const;

  // The error this one wraps, or an empty Error.
  Error Unwrap() const;

  // True when err is target or wraps it, at any depth. Two empty errors match.
  friend bool Is(const Error& err, const Error& target);

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> wrapped;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  friend Error Wrap(std::string message, const Error& wrapped);

  std::shared_ptr<const Node> node_;
};

// A new error with the given message that wraps `wrapped`.
Error Wrap(std::string message, const Error& wrapped);

// A value or the error that took its place: std::expected, made [[nodiscard]].
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

// One argument of Format/Errorf: a text, an integer or an Error.
class FmtArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kError };

  FmtArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  FmtArg(const char* s) : kind_(Kind::kText), text_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  FmtArg(const Error& e) : kind_(Kind::kError), error_(&e) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  FmtArg(I v) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kSigned;
      signed_ = v;
    } else {
      kind_ = Kind::kUnsigned;
      unsigned_ = v;
    }
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t as_signed() const { return signed_; }
  uint64_t as_unsigned() const { return unsigned_; }
  const Error& error() const { return *error_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  const Error* error_ = nullptr;
};

// printf-like formatting with the verbs above.
std::string Format(std::string_view format, std::initializer_list<FmtArg> args);

// Format, and wrap the Error given to the first %w (if any).
Error Errorf(std::string_view format, std::initializer_list<FmtArg> args = {});

}  // namespace vesk

#endif  // VESK_BASE_ERROR_H_
