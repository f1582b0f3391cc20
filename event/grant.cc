/*
 * Decodes the payloads of grant and revoke events and answers the scope and verb questions that
 * authority is judged by. DecodeGrant walks the field list from frame::DecodeFields, checking each
 * field as it fills a Grant, with decodeVerbs reading the packed verb list. DecodeRevoke hands its
 * one target field to frame::DecodeTarget with revoke-specific error texts. Allows joins
 * ScopeCovers with allowsVerb, while ScopeWithin and VerbsWithin compare an inner grant's scope
 * and verbs with an outer one's. An empty scope means the whole ledger and an empty verb list
 * every unreserved verb, and each test handles that case on its own.
 */
#include "event/grant.h"

#include <algorithm>
#include <unordered_set>

#include "event/name.h"

namespace vesk::event {

namespace {

// Reads entries of a 1-byte length n followed by n verb bytes until the input ends;
// {4,'e','d','i','t',4,'n','o','t','e'} gives "edit" then "note". Each verb must pass ValidVerb
// and sort strictly after the one before, which also rejects duplicates.
Result<std::vector<std::string>> decodeVerbs(ByteView bytes) {
  std::vector<std::string> verbs;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t n = bytes[at++];
    // A length of 0 or one past the remaining bytes fails; comparing n with the bytes left, rather
    // than at + n with the size, cannot overflow.
    if (n == 0 || n > bytes.size() - at) {
      return std::unexpected(Errorf("%w: truncated verb list", {ErrBadShape}));
    }
    std::string_view verb = AsText(bytes.subspan(at, n));
    at += n;
    if (Error e = ValidVerb(verb)) return std::unexpected(e);
    // string_view compares as unsigned bytes, a proper prefix first.
    if (!verbs.empty() && !(std::string_view(verbs.back()) < verb)) {
      return std::unexpected(Errorf("%w: verbs not ordered and distinct", {ErrBadShape}));
    }
    verbs.emplace_back(verb);
    // Checked after the push, so exactly kMaxGrantVerbs verbs pass and the 33rd fails.
    if (verbs.size() > kMaxGrantVerbs) {
      return std::unexpected(Errorf("%w: too many verbs in grant", {ErrBadShape}));
    }
  }
  return verbs;
}

bool allowsVerb(const Grant& g, std::string_view verb) {
  // A reserved verb is refused before the list is read, so listing it grants nothing; an empty
  // list then allows every other verb.
  if (IsReserved(verb)) return false;
  if (g.verbs.empty()) return true;
  return std::find(g.verbs.begin(), g.verbs.end(), verb) != g.verbs.end();
}

}  // namespace

bool Grant::Allows(std::string_view address, std::string_view verb) const {
  return ScopeCovers(scope, address) && allowsVerb(*this, verb);
}

Result<Grant> DecodeGrant(ByteView payload) {
  auto fields = frame::DecodeFields(payload);
  if (!fields) return std::unexpected(fields.error());
  Grant g;
  bool has_subject = false;
  for (const frame::Field& f : *fields) {
    switch (f.tag) {
      case grant_tag::kSubject:
        // The value must be exactly 32 bytes, the size of a Key, before it is copied in.
        if (f.value.size() != g.subject.size()) {
          return std::unexpected(Errorf("%w: subject key size", {ErrBadShape}));
        }
        std::copy(f.value.begin(), f.value.end(), g.subject.begin());
        has_subject = true;
        break;
      case grant_tag::kScope:
        if (Error e = ValidAddress(AsText(f.value))) return std::unexpected(e);
        g.scope = AsText(f.value);
        break;
      case grant_tag::kVerbs: {
        auto verbs = decodeVerbs(f.value);
        if (!verbs) return std::unexpected(verbs.error());
        g.verbs = std::move(*verbs);
        break;
      }
      case grant_tag::kCanDelegate:
        // Only the single byte 0x01 is accepted; false is expressed by leaving the field out, so
        // {0x00} fails.
        if (f.value.size() != 1 || f.value[0] != 0x01) {
          return std::unexpected(Errorf("%w: can-delegate is 0x01 or absent", {ErrBadShape}));
        }
        g.can_delegate = true;
        break;
      default:
        return std::unexpected(Errorf("%w in grant (tag=%d)", {ErrUnexpectedField, f.tag}));
    }
  }
  // The subject is the only required field; scope and verbs stay empty when absent, meaning
  // everything.
  if (!has_subject) return std::unexpected(Errorf("%w: grant without a subject", {ErrBadShape}));
  return g;
}

Result<frame::ID> DecodeRevoke(ByteView payload) {
  return frame::DecodeTarget(payload, revoke_tag::kTarget,
                             {.stray = ErrUnexpectedField,
                              .stray_text = "%w in revoke (tag=%d)",
                              .shape = ErrBadShape,
                              .size_text = "%w: revoke target size",
                              .missing_text = "%w: revoke without a target"});
}

bool ScopeCovers(std::string_view scope, std::string_view address) {
  // With scope "app": "app" and "app/docs" are covered, "apps" is not because the byte after "app"
  // is 's', and "ap" is not because it is shorter.
  if (scope.empty() || address == scope) return true;
  return address.size() > scope.size() && address.starts_with(scope) &&
         address[scope.size()] == '/';
}

bool ScopeWithin(std::string_view inner, std::string_view outer) {
  // An empty outer scope holds every scope; an empty inner scope is the whole ledger, which only
  // an empty outer one holds. Otherwise "app/docs" lies within "app" by the covering rule.
  if (outer.empty()) return true;
  if (inner.empty()) return false;
  return ScopeCovers(outer, inner);
}

bool VerbsWithin(std::span<const std::string> inner, std::span<const std::string> outer) {
  // An empty outer list stands for every unreserved verb, so the inner list fits unless it names a
  // reserved one; an empty inner list, meaning every unreserved verb, fits only under an empty
  // outer one.
  if (outer.empty()) {
    return std::none_of(inner.begin(), inner.end(),
                        [](const std::string& v) { return IsReserved(v); });
  }
  if (inner.empty()) return false;
  std::unordered_set<std::string_view> have(outer.begin(), outer.end());
  return std::all_of(inner.begin(), inner.end(),
                     [&](const std::string& v) { return have.contains(v); });
}

}  // namespace vesk::event
