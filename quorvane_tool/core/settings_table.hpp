#pragma once
// Settings records described by a table of a struct's members: each
// setting's name, how a request value is read, and its default. The parse,
// the JSON forms and the log lines of a record walk its table, so a name or
// a default is written once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::settings {

// ---- Typed records: a table of a struct's members ----
//
// A module's settings struct keeps its defaults in its member initialisers;
// its table binds each setting's name to a member, so one walk fills the
// struct from a request object and another writes its JSON form. A
// default-constructed struct written out is the table of defaults.

// A request value into a member, by the member's type. Numbers read as
// to_number, integers as to_int (int: to_int32, named in its error), truth
// by truthiness, texts by their text form, JSON as given; an optional member
// is none for null, else its value type's reading.
void assign(double& out, const Json& v, std::string_view name);
void assign(int& out, const Json& v, std::string_view name);
void assign(std::int64_t& out, const Json& v, std::string_view name);
void assign(bool& out, const Json& v, std::string_view name);
void assign(std::string& out, const Json& v, std::string_view name);
void assign(Json& out, const Json& v, std::string_view name);

// A member's JSON form, by its type; none is null. A type of a module's own
// reads and writes itself by an `assign` overload and a `json()` member.
inline Json json_of(double v) { return v; }
inline Json json_of(int v) { return v; }
inline Json json_of(std::int64_t v) { return v; }
inline Json json_of(bool v) { return v; }
inline Json json_of(const std::string& v) { return v; }
inline Json json_of(const Json& v) { return v; }
template <class T>
  requires requires(const T& t) { t.json(); }
Json json_of(const T& v) {
  return v.json();
}
// Lists and other values the JSON library writes itself.
template <class T>
  requires(!requires(const T& t) { t.json(); }) && std::is_constructible_v<Json, const T&>
Json json_of(const T& v) {
  return Json(v);
}
template <class T>
Json json_of(const std::optional<T>& v) {
  return v ? json_of(*v) : Json();
}

template <class T>
void assign(std::optional<T>& out, const Json& v, std::string_view name) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  T value{};
  assign(value, v, name);
  out = std::move(value);
}

// Readers of the forms requests give beside a member's own type, for
// member(name, m, read) and for option records that pass values on.
double real_or_zero(const Json& v);                 // 0, null, false, "" give 0.0; else a float
std::optional<double> real_or_none(const Json& v);  // null stays none; else a float (0 is a value)
std::optional<double> real_if_set(const Json& v);   // 0, null, false, "" give none; else a float
// A whole number (truncated); 0, null, false and "" give `fallback`.
std::int64_t whole_or(const Json& v, std::int64_t fallback);

// The JSON form of what `Read` makes of a request value: an option value
// read as a setting reads it, to be passed on.
template <auto Read>
Json read_as_json(const Json& v) {
  return json_of(Read(v));
}

template <class S>
struct Member {
  std::string_view name;
  std::function<void(S&, const Json&)> fill;  // empty: accepted, never read
  std::function<Json(const S&)> json;
};

// The setting `name` bound to `member`, read by the member's type.
template <class S, class T>
Member<S> member(std::string_view name, T S::*m) {
  return {name, [m, name](S& s, const Json& v) { assign(s.*m, v, name); },
          [m](const S& s) { return json_of(s.*m); }};
}

// The same with a reader of its own: `read(value)`, or `read(value, name)`
// for a reader that names the setting in its errors, gives the member's value.
template <class S, class T, class Read>
Member<S> member(std::string_view name, T S::*m, Read read) {
  return {name,
          [m, read, name](S& s, const Json& v) {
            if constexpr (std::is_invocable_v<const Read&, const Json&, std::string_view>) {
              s.*m = read(v, name);
            } else {
              s.*m = read(v);
            }
          },
          [m](const S& s) { return json_of(s.*m); }};
}

// A setting the struct carries and writes but never takes from a request
// (accepted and ignored, or read by the module's own rules).
template <class S, class T>
Member<S> written(std::string_view name, T S::*m) {
  return {name, {}, [m](const S& s) { return json_of(s.*m); }};
}

// Fills `s` from the members of `object` that the table names, in table order;
// absent ones keep their value. A value that does not read throws the
// argument readers' error.
template <class S>
void fill(std::span<const Member<S>> table, S& s, const Json& object) {
  if (!object.is_object()) return;
  for (const Member<S>& m : table) {
    if (!m.fill) continue;
    auto it = object.find(std::string(m.name));
    if (it != object.end()) m.fill(s, *it);
  }
}

// The JSON object of `s`, in table order.
template <class S>
Json to_json(std::span<const Member<S>> table, const S& s) {
  Json out = Json::object();
  for (const Member<S>& m : table) out[std::string(m.name)] = m.json(s);
  return out;
}

// The names of the table, in its order (an entry's parameters).
template <class S>
std::vector<std::string_view> names(std::span<const Member<S>> table) {
  std::vector<std::string_view> out;
  for (const Member<S>& m : table) out.push_back(m.name);
  return out;
}

// The default of setting `name`: its value in a default-constructed `S`.
template <class S>
Json default_of(std::span<const Member<S>> table, std::string_view name) {
  static const S defaults{};
  for (const Member<S>& m : table) {
    if (m.name == name) return m.json(defaults);
  }
  throw std::out_of_range("no setting " + std::string(name));
}

// ---- Conversion requests ----
//
// A conversion type's handler reads its request once, into the settings
// struct its step takes, from a table whose rows show the request's default
// beside the entry's (the member's initialiser, which callers of the entry
// get): where the two differ, a request that leaves the setting out gets the
// first. A row given only the request's default has the same for the entry.
// A test of the module keeps the entry column true to the struct.

template <class S>
struct RequestMember {
  RequestMember(Member<S> m, Json request) : member(std::move(m)), request_default(request), entry_default(request) {}
  RequestMember(Member<S> m, Json request, Json entry)
      : member(std::move(m)), request_default(std::move(request)), entry_default(std::move(entry)) {}

  Member<S> member;
  Json request_default;
  Json entry_default;
};

// The request default of a setting a request must give: `required(read)`
// refuses it as the missing key (KeyError), in the setting's turn.
inline const Json kRequired = Json(Json::value_t::discarded);
[[noreturn]] void throw_missing(std::string_view name);
template <class Read>
auto required(Read read) {
  return [read](const Json& v, std::string_view name) {
    if (v.is_discarded()) throw_missing(name);
    if constexpr (std::is_invocable_v<const Read&, const Json&, std::string_view>) {
      return read(v, name);
    } else {
      return read(v);
    }
  };
}

// `args` read into a default-constructed `S`, every row in table order (an
// absent setting reads its request default, and so does a switch given as
// null), so that the first value that
// does not read throws the argument readers' error.
template <class S>
S read_request(std::span<const RequestMember<S>> table, const Json& args) {
  S s{};
  for (const RequestMember<S>& row : table) {
    if (!row.member.fill) continue;
    auto it = args.is_object() ? args.find(std::string(row.member.name)) : args.end();
    // A switch given as null is not set: it keeps its default.
    const bool unset = it == args.end() || (it->is_null() && row.request_default.is_boolean());
    row.member.fill(s, unset ? row.request_default : *it);
  }
  return s;
}

// The JSON object of `s` by the request table, in table order: what the
// handler passes on.
template <class S>
Json request_json(std::span<const RequestMember<S>> table, const S& s) {
  Json out = Json::object();
  for (const RequestMember<S>& row : table) out[std::string(row.member.name)] = row.member.json(s);
  return out;
}

}  // namespace quorvane::settings
