/*
 * Errors are shared pointers to immutable nodes, each holding a message and the node it wraps, so
 * identity is node address. Is walks that chain comparing addresses, and Wrap puts a new node in
 * front of an existing one without touching it. FormatImpl expands the verbs for both Format and
 * Errorf. Errorf also has it report the first %w argument and wraps that error.
 */
#include "base/error.h"

#include <cstdio>

#include "base/quote.h"

namespace vesk {

namespace {
// Message returns a reference, so the empty error needs a string that outlives the call.
const std::string kEmpty;
}

Error Error::New(std::string message) {
  // Each call allocates its own node, so two errors with the same text never match under Is.
  return Error(std::make_shared<const Node>(Node{std::move(message), nullptr}));
}

const std::string& Error::Message() const { return node_ ? node_->message : kEmpty; }

Error Error::Unwrap() const { return node_ ? Error(node_->wrapped) : Error(); }

bool Is(const Error& err, const Error& target) {
  // An empty target matches only an empty err; the walk below stops at null and could never find
  // it.
  if (!target.node_) return !err.node_;
  for (const Error::Node* n = err.node_.get(); n != nullptr; n = n->wrapped.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

Error Wrap(std::string message, const Error& wrapped) {
  // Shares the wrapped node rather than copying it, so Is still finds the original through any
  // number of layers.
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(message), wrapped.node_}));
}

namespace {

void AppendInt(std::string& out, const FmtArg& a, char verb, bool zero, int width) {
  char buf[32];
  const char* conv;
  bool neg = a.kind() == FmtArg::Kind::kSigned && a.as_signed() < 0;
  uint64_t mag = a.kind() == FmtArg::Kind::kSigned
                     ? (neg ? 0 - static_cast<uint64_t>(a.as_signed())
                            : static_cast<uint64_t>(a.as_signed()))
                     : a.as_unsigned();
  switch (verb) {
    case 'x': conv = "%llx"; break;
    case 'X': conv = "%llX"; break;
    default: conv = "%llu"; break;
  }
  int n = std::snprintf(buf, sizeof buf, conv, static_cast<unsigned long long>(mag));
  std::string digits(buf, static_cast<size_t>(n));
  int len = static_cast<int>(digits.size()) + (neg ? 1 : 0);
  // Zeros go between sign and digits, spaces before the sign: -5 at width 4 gives "-005" or "
  // -5".
  if (len < width) {
    std::string pad(static_cast<size_t>(width - len), zero ? '0' : ' ');
    if (zero) {
      digits = pad + digits;
    } else {
      out += pad;
    }
  }
  if (neg) out += '-';
  out += digits;
}

}  // namespace

static std::string FormatImpl(std::string_view format, std::initializer_list<FmtArg> args,
                              const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    ++i;
    bool zero = false;
    int width = 0;
    if (format[i] == '0') {
      zero = true;
      ++i;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + (format[i] - '0');
      ++i;
    }
    // A format that ends inside flags or width, such as "%05", emits nothing for that tail.
    if (i == format.size()) break;
    char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = *next++;
    // The argument's kind, not the verb, picks the rendering: any verb but 'x' or 'X' prints an
    // integer in decimal, and 'd' on a text prints the text.
    switch (a.kind()) {
      case FmtArg::Kind::kError:
        // Only the first %w is recorded; later ones insert text without wrapping.
        if (verb == 'w' && wrapped && !*wrapped) *wrapped = &a.error();
        if (verb == 'q') {
          out += Quote(a.error().Message());
        } else {
          out += a.error().Message();
        }
        break;
      case FmtArg::Kind::kText:
        out += verb == 'q' ? Quote(a.text()) : std::string(a.text());
        break;
      default:
        AppendInt(out, a, verb, zero, width);
        break;
    }
  }
  return out;
}

std::string Format(std::string_view format, std::initializer_list<FmtArg> args) {
  return FormatImpl(format, args, nullptr);
}

Error Errorf(std::string_view format, std::initializer_list<FmtArg> args) {
  const Error* wrapped = nullptr;
  std::string msg = FormatImpl(format, args, &wrapped);
  // wrapped points into args, so the wrap has to be made here while the list is still alive.
  return wrapped ? Wrap(std::move(msg), *wrapped) : Error::New(std::move(msg));
}

}  // namespace vesk
