/*
 * Turns the application's JSON configuration into the text of C++ statements that, once compiled,
 * fill a transom::ApplicationConfig by straight-line assignments. Members checks each object's
 * keys against a fixed list and accepts camel, kebab and extra spellings. Emitter writes one
 * assignment per member, using the default when the member is absent. emit_window, emit_security
 * and emit_json_value handle the nested parts, and emit_config_statements joins them in a fixed
 * order: it declares locals, then moves them into the record. The public checks validate the build
 * settings, substitute their placeholders and pull out the capability names, and every error names
 * the configuration path as the user wrote it.
 */
#include "config_emit.hpp"
#include "cpp_literal.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "brimvale/update/signature.hpp"
#include "transom/url.hpp"

namespace brimvale::contextgen {
namespace {

using json = nlohmann::json;
using Error = std::unexpected<std::string>;

// Inserts a "-" before each upper-case letter and lowers it, so "userAgent" becomes "user-agent"
// and a one-word key such as "width" comes back unchanged.
std::string kebab(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '-';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// The members of one object of the configuration, under their camel-case keys. A member may be
// written in camel case or, for keys of several words, in kebab case (plus the extra aliases
// given); an unknown key or a key written in two forms is refused.
class Members {
 public:
  // Builds a map from each accepted spelling to its camel key, then files every member of `object`
  // under that key, so later lookups use one spelling whatever the user wrote.
  static std::expected<Members, std::string> read(const json& object, std::string_view where,
                                                  const std::vector<std::string_view>& keys,
                                                  const std::map<std::string_view, std::vector<std::string_view>>& extra = {},
                                                  const std::vector<std::string_view>& no_kebab = {}) {
    if (!object.is_object()) return Error(std::string(where) + ": expected an object");
    // emplace never overwrites, so when two keys would produce the same spelling, the first key in
    // `keys` keeps it.
    std::map<std::string, std::string, std::less<>> alias_of;  // written form -> camel key
    for (auto key : keys) {
      alias_of.emplace(std::string(key), std::string(key));
      // Keys listed in `no_kebab` are accepted only in camel case (for example "windowClassname").
      // A one-word key adds nothing here, because its kebab form equals the key.
      if (std::ranges::find(no_kebab, key) == no_kebab.end()) {
        std::string k = kebab(key);
        if (k != key) alias_of.emplace(k, std::string(key));
      }
      // `extra` adds further spellings per camel key, such as "disable_input_accessory_view" for
      // "disableInputAccessoryView".
      if (auto it = extra.find(key); it != extra.end()) {
        for (auto a : it->second) alias_of.emplace(std::string(a), std::string(key));
      }
    }
    Members m;
    m.where_ = where;
    // Each written key must map to a camel key that no other written key has already claimed.
    // "userAgent" and "user-agent" in one object are refused, and the message quotes both
    // spellings.
    for (const auto& [written, value] : object.items()) {
      auto it = alias_of.find(written);
      if (it == alias_of.end()) return Error(m.path(written) + ": unknown key");
      if (m.values_.contains(it->second)) {
        return Error(m.path(written) + ": given twice (as \"" + m.written_[it->second] + "\" and \"" + written + "\")");
      }
      m.values_.emplace(it->second, value);
      m.written_.emplace(it->second, written);
    }
    return m;
  }

  // A member that is present but null counts as absent, so `"x": null` takes the same default as
  // leaving "x" out.
  const json* get(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() || it->second.is_null() ? nullptr : &it->second;
  }
  // At the top level `where_` is empty, so the path is the bare key, for example "identifier"
  // rather than ".identifier".
  std::string path(std::string_view key) const { return where_.empty() ? std::string(key) : where_ + "." + std::string(key); }
  // Uses the spelling the user wrote, so an error on "user-agent" reports
  // "app.windows[0].user-agent" and not the camel key.
  std::string path_of(std::string_view key) const {
    auto it = written_.find(key);
    return path(it == written_.end() ? key : std::string_view(it->second));
  }

 private:
  // The dotted path of this object, for example "app.windows[2]", used as the prefix of every
  // message.
  std::string where_;
  // Member values keyed by the camel key; std::less<> allows lookup by string_view without
  // building a string.
  std::map<std::string, json, std::less<>> values_;
  // For each camel key, the spelling that was used in the file.
  std::map<std::string, std::string, std::less<>> written_;
};

// Lowers ASCII letters byte by byte, so "DARK" and "Dark" compare equal to "dark".
std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// %.17g prints enough digits for the text to read back as the same double.
std::string cpp_double(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  // An integral value such as 800 prints as "800" and gets ".0", so the emitted literal is a
  // double. Text that already has a point, an exponent or an "n" is left as it is.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Emits the statements of one record, one member at a time.
class Emitter {
 public:
  // `target` is the name of the emitted variable that each set() assigns into, for example
  // "window_0" or "security".
  explicit Emitter(std::string target) : target_(std::move(target)) {}
  // The statements emitted so far. Callers read it at the end and may also append their own
  // declarations to it.
  std::string out;
  // Numbers the url_N temporaries that this emitter declares, starting from 0 for each new
  // Emitter.
  int next_temp = 0;

  // With target "window_0", set("width", "800.0") appends "  window_0.width = 800.0;".
  void set(std::string_view member, const std::string& expr) { out += "  " + target_ + "." + std::string(member) + " = " + expr + ";\n"; }

  // An absent or null member takes `dflt`. A present member of the wrong type is refused, and the
  // member is assigned either way.
  std::expected<void, std::string> boolean(const Members& m, std::string_view key, std::string_view member, bool dflt) {
    const json* v = m.get(key);
    if (v && !v->is_boolean()) return Error(m.path_of(key) + ": expected a boolean");
    set(member, (v ? v->get<bool>() : dflt) ? "true" : "false");
    return {};
  }
  // Same check as boolean(), but an absent member is emitted as std::nullopt rather than a
  // default.
  std::expected<void, std::string> opt_boolean(const Members& m, std::string_view key, std::string_view member) {
    const json* v = m.get(key);
    if (v && !v->is_boolean()) return Error(m.path_of(key) + ": expected a boolean");
    set(member, v ? (v->get<bool>() ? "true" : "false") : "std::nullopt");
    return {};
  }
  // Accepts any JSON number, integer or float, and always emits it as a double literal through
  // cpp_double.
  std::expected<void, std::string> number(const Members& m, std::string_view key, std::string_view member, double dflt) {
    const json* v = m.get(key);
    if (v && !v->is_number()) return Error(m.path_of(key) + ": expected a number");
    set(member, cpp_double(v ? v->get<double>() : dflt));
    return {};
  }
  std::expected<void, std::string> opt_number(const Members& m, std::string_view key, std::string_view member) {
    const json* v = m.get(key);
    if (v && !v->is_number()) return Error(m.path_of(key) + ": expected a number");
    set(member, v ? cpp_double(v->get<double>()) : "std::nullopt");
    return {};
  }
  // Wraps the literal from cpp_string in std::string(...). An absent member uses `dflt`, for
  // example "" for "title".
  std::expected<void, std::string> text(const Members& m, std::string_view key, std::string_view member, std::string_view dflt) {
    const json* v = m.get(key);
    if (v && !v->is_string()) return Error(m.path_of(key) + ": expected a string");
    set(member, "std::string(" + cpp_string(v ? v->get<std::string>() : std::string(dflt)) + ")");
    return {};
  }
  std::expected<void, std::string> opt_text(const Members& m, std::string_view key, std::string_view member) {
    const json* v = m.get(key);
    if (v && !v->is_string()) return Error(m.path_of(key) + ": expected a string");
    set(member, v ? "std::string(" + cpp_string(v->get<std::string>()) + ")" : "std::nullopt");
    return {};
  }

  // A URL parsed at run time by the build's `operations.parse_url`; a failure stops the build.
  std::string parsed_url(const std::string& text) {
    // The emitted code declares the parse result as url_N and leaves the early return on failure.
    // The enclosing generated function must therefore return a std::expected of string error and
    // have `operations` in scope.
    std::string name = "url_" + std::to_string(next_temp++);
    out += "  auto " + name + " = operations.parse_url(" + cpp_string(text) + ");\n";
    // The emitted failure text is UrlParse("<message>"), with the parser's message embedded in
    // escaped quotes.
    out += "  if (!" + name + ") return std::unexpected(\"UrlParse(\\\"\" + " + name + ".error() + \"\\\")\");\n";
    // The caller places this move expression inside a wrapper such as
    // transom::ExternalAddress{...}.
    return "std::move(*" + name + ")";
  }

 private:
  std::string target_;
};

// A C++ expression of type nlohmann::json for a value that is no array and no object.
std::string json_scalar(const json& v) {
  // Only scalar types are expected here. Arrays and objects are built member by member in
  // emit_json_value.
  switch (v.type()) {
    case json::value_t::null: return "nlohmann::json(nullptr)";
    case json::value_t::boolean: return v.get<bool>() ? "nlohmann::json(true)" : "nlohmann::json(false)";
    // A "u" suffix keeps a value above the int64 range valid as an unsigned literal.
    case json::value_t::number_unsigned: return "nlohmann::json(std::uint64_t{" + std::to_string(v.get<std::uint64_t>()) + "u})";
    case json::value_t::number_integer: {
      // For example, -5 gives -(i + 1) = 4 and is emitted as -std::int64_t{4} - 1, which evaluates
      // to -5.
      const auto i = v.get<std::int64_t>();
      // -(i + 1) is written, since the most negative value has no literal of its own.
      return i >= 0 ? "nlohmann::json(std::int64_t{" + std::to_string(i) + "})"
                    : "nlohmann::json(-std::int64_t{" + std::to_string(-(i + 1)) + "} - 1)";
    }
    case json::value_t::number_float: return "nlohmann::json(" + cpp_double(v.get<double>()) + ")";
    case json::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      // Passing the byte count to std::string keeps any embedded zero bytes, which a plain
      // C-string constructor would cut off.
      return "nlohmann::json(std::string(" + cpp_string(text) + ", " + std::to_string(text.size()) + "))";
    }
    // Any other type (for example binary) becomes an empty nlohmann::json.
    default: return "nlohmann::json()";
  }
}

// Statements that build `value` into the new variable `var` inside out: a container starts empty,
// and each element or member is built and then stored in turn. Storing a member hands back what
// its key held before, which is released at once (every key is new, so that is always null).
void emit_json_value(std::string& out, const json& value, const std::string& var, int& next, const std::string& indent) {
  // A scalar is written as one declaration and needs no inner block.
  if (!value.is_object() && !value.is_array()) {
    out += indent + "nlohmann::json " + var + " = " + json_scalar(value) + ";\n";
    return;
  }
  // The container is declared empty, and each element is added in its own brace block, so the
  // inner temporaries go out of scope after being moved in.
  out += indent + "nlohmann::json " + var + " = nlohmann::json::" + (value.is_object() ? "object" : "array") + "();\n";
  for (const auto& [key, item] : value.items()) {
    // `next` is shared across the whole recursion and with the caller, so no two temporaries in
    // one plug-in tree get the same name. For {"a":[1]} the array becomes value_N and its 1
    // becomes value_N+1.
    const std::string inner = "value_" + std::to_string(next++);
    out += indent + "{\n";
    emit_json_value(out, item, inner, next, indent + "  ");
    // Object members are stored by key, with the key written with its length like string scalars.
    // Array elements are appended in their original order.
    if (value.is_object()) {
      out += indent + "  nlohmann::json previous = std::exchange(" + var + "[std::string(" + cpp_string(key) + ", " +
             std::to_string(key.size()) + ")], std::move(" + inner + "));\n";
    } else {
      out += indent + "  " + var + ".push_back(std::move(" + inner + "));\n";
    }
    out += indent + "}\n";
  }
}

// Evaluates an expected-returning call once and returns its error from the enclosing function,
// which must itself return a std::expected of string error.
#define TRY(expr)                                   \
  do {                                              \
    if (auto r_ = (expr); !r_) return Error(r_.error()); \
  } while (0)

// Every key a window object may carry. Each also has a kebab spelling, except "windowClassname",
// which emit_window excludes.
const std::vector<std::string_view> kWindowKeys = {
    "label", "create", "url", "userAgent", "dragDropEnabled", "center", "x", "y", "width", "height",
    "minWidth", "minHeight", "maxWidth", "maxHeight", "preventOverflow", "resizable", "maximizable",
    "minimizable", "closable", "title", "fullscreen", "focus", "focusable", "transparent", "maximized",
    "visible", "decorations", "alwaysOnBottom", "alwaysOnTop", "visibleOnAllWorkspaces", "contentProtected",
    "skipTaskbar", "windowClassname", "noRedirectionBitmap", "theme", "titleBarStyle", "trafficLightPosition",
    "hiddenTitle", "acceptFirstMouse", "tabbingIdentifier", "additionalBrowserArgs", "shadow", "windowEffects",
    "incognito", "parent", "proxyUrl", "zoomHotkeysEnabled", "browserExtensionsEnabled", "useHttpsScheme",
    "devtools", "backgroundColor", "backgroundThrottling", "javascriptDisabled", "allowLinkPreview",
    "disableInputAccessoryView", "dataDirectory", "dataStoreIdentifier", "scrollBarStyle",
    "limitNavigationsToAppBoundDomains", "activityName", "createdByActivityName", "requestedBySceneIdentifier",
    "generalAutofillEnabled"};

// Emits a "transom::WindowSettings <var>;" declaration, then one assignment for each member in a
// fixed order. Every member is assigned, either from the object or from its default. The first
// invalid member ends the whole window with its error.
std::expected<std::string, std::string> emit_window(const json& object, std::string_view where, const std::string& var) {
  auto members = Members::read(object, where, kWindowKeys,
                               {{"disableInputAccessoryView", {"disable_input_accessory_view"}}}, {"windowClassname"});
  if (!members) return Error(members.error());
  const Members& m = *members;
  Emitter e(var);
  e.out += "  transom::WindowSettings " + var + ";\n";

  // "label" is checked by hand, not with text(), because its default "main" must match the label
  // that emit_config_statements assumes when it checks for duplicates.
  const json* label = m.get("label");
  if (label && !label->is_string()) return Error(m.path_of("label") + ": expected a string");
  e.set("label", "std::string(" + cpp_string(label ? label->get<std::string>() : "main") + ")");
  TRY(e.boolean(m, "create", "create", true));

  // url: an absolute URL is an external address (http, https) or a custom-protocol address;
  // anything else is a path into the application's own content.
  const json* url = m.get("url");
  if (url && !url->is_string()) return Error(m.path_of("url") + ": expected a string");
  std::string url_text = url ? url->get<std::string>() : "index.html";
  // The URL is parsed once here, at build time, only to choose the variant. The chosen absolute
  // URL is then parsed again at run time by parsed_url().
  if (auto parsed = transom::parse_url(url_text)) {
    // Only http and https count as external. Any other scheme that parse_url accepts becomes a
    // CustomProtocolAddress.
    const bool external = parsed->scheme() == "http" || parsed->scheme() == "https";
    std::string expr = e.parsed_url(url_text);
    e.set("url", std::string(external ? "transom::ExternalAddress{" : "transom::CustomProtocolAddress{") + expr + "}");
  } else {
    e.set("url", "transom::ApplicationPath{" + cpp_string(url_text) + "}");
  }

  TRY(e.opt_text(m, "userAgent", "user_agent"));
  TRY(e.boolean(m, "dragDropEnabled", "drag_drop_enabled", true));
  TRY(e.boolean(m, "center", "center", false));
  TRY(e.opt_number(m, "x", "x"));
  TRY(e.opt_number(m, "y", "y"));
  TRY(e.number(m, "width", "width", 800.0));
  TRY(e.number(m, "height", "height", 600.0));
  TRY(e.opt_number(m, "minWidth", "min_width"));
  TRY(e.opt_number(m, "minHeight", "min_height"));
  TRY(e.opt_number(m, "maxWidth", "max_width"));
  TRY(e.opt_number(m, "maxHeight", "max_height"));
  // Three forms are allowed: absent (std::nullopt), a boolean (a guard without margins), or an
  // object with "width" and "height".
  if (const json* v = m.get("preventOverflow")) {
    if (v->is_boolean()) {
      e.set("prevent_overflow", std::string("transom::OverflowGuard{") + (v->get<bool>() ? "true" : "false") + "}");
    } else {
      // Any other value, such as a string or a number, fails here with "expected an object".
      auto margin = Members::read(*v, m.path_of("preventOverflow"), {"width", "height"});
      if (!margin) return Error(margin.error());
      const json* w = margin->get("width");
      const json* h = margin->get("height");
      // Both sides must be present, non-negative integers no larger than 0xffffffff. A float or a
      // negative number is not number_unsigned, so it is refused.
      if (!w || !h || !w->is_number_unsigned() || !h->is_number_unsigned() || w->get<std::uint64_t>() > 0xffffffffu ||
          h->get<std::uint64_t>() > 0xffffffffu) {
        return Error(m.path_of("preventOverflow") + ": expected a boolean or {\"width\", \"height\"} of unsigned 32-bit numbers");
      }
      e.set("prevent_overflow", "transom::OverflowGuard{transom::OverflowMargin{" + std::to_string(w->get<std::uint64_t>()) + "u, " +
                                    std::to_string(h->get<std::uint64_t>()) + "u}}");
    }
  } else {
    e.set("prevent_overflow", "std::nullopt");
  }
  TRY(e.boolean(m, "resizable", "resizable", true));
  TRY(e.boolean(m, "maximizable", "maximizable", true));
  TRY(e.boolean(m, "minimizable", "minimizable", true));
  TRY(e.boolean(m, "closable", "closable", true));
  TRY(e.text(m, "title", "title", ""));
  TRY(e.boolean(m, "fullscreen", "fullscreen", false));
  TRY(e.boolean(m, "focus", "focus", true));
  TRY(e.boolean(m, "focusable", "focusable", true));
  TRY(e.boolean(m, "transparent", "transparent", false));
  TRY(e.boolean(m, "maximized", "maximized", false));
  TRY(e.boolean(m, "visible", "visible", true));
  TRY(e.boolean(m, "decorations", "decorations", true));
  TRY(e.boolean(m, "alwaysOnBottom", "always_on_bottom", false));
  TRY(e.boolean(m, "alwaysOnTop", "always_on_top", false));
  TRY(e.boolean(m, "visibleOnAllWorkspaces", "visible_on_all_workspaces", false));
  TRY(e.boolean(m, "contentProtected", "content_protected", false));
  TRY(e.boolean(m, "skipTaskbar", "skip_taskbar", false));
  TRY(e.opt_text(m, "windowClassname", "window_classname"));
  TRY(e.boolean(m, "noRedirectionBitmap", "no_redirection_bitmap", false));
  // Compared without regard to case: "Dark" maps to Dark, and any other string, including "light"
  // or an unknown word, maps to Light.
  if (const json* v = m.get("theme")) {
    if (!v->is_string()) return Error(m.path_of("theme") + ": expected a string");
    e.set("theme", lower(v->get<std::string>()) == "dark" ? "transom::WindowTheme::Dark" : "transom::WindowTheme::Light");
  } else {
    e.set("theme", "std::nullopt");
  }
  // Compared without regard to case. A string other than "transparent" or "overlay" falls back to
  // Visible, the same as an absent member.
  if (const json* v = m.get("titleBarStyle")) {
    if (!v->is_string()) return Error(m.path_of("titleBarStyle") + ": expected a string");
    std::string s = lower(v->get<std::string>());
    e.set("title_bar_style", s == "transparent" ? "transom::TitleBarKind::Transparent"
                             : s == "overlay"   ? "transom::TitleBarKind::Overlay"
                                                : "transom::TitleBarKind::Visible");
  } else {
    e.set("title_bar_style", "transom::TitleBarKind::Visible");
  }
  // Both "x" and "y" are required and may be any numbers. A missing one is refused together with a
  // wrong type.
  if (const json* v = m.get("trafficLightPosition")) {
    auto p = Members::read(*v, m.path_of("trafficLightPosition"), {"x", "y"});
    if (!p) return Error(p.error());
    const json* x = p->get("x");
    const json* y = p->get("y");
    if (!x || !y || !x->is_number() || !y->is_number()) return Error(m.path_of("trafficLightPosition") + ": expected numbers \"x\" and \"y\"");
    e.set("traffic_light_position", "transom::LogicalPoint{" + cpp_double(x->get<double>()) + ", " + cpp_double(y->get<double>()) + "}");
  } else {
    e.set("traffic_light_position", "std::nullopt");
  }
  TRY(e.boolean(m, "hiddenTitle", "hidden_title", false));
  TRY(e.boolean(m, "acceptFirstMouse", "accept_first_mouse", false));
  TRY(e.opt_text(m, "tabbingIdentifier", "tabbing_identifier"));
  TRY(e.opt_text(m, "additionalBrowserArgs", "additional_browser_args"));
  TRY(e.boolean(m, "shadow", "shadow", true));
  // Any non-null value is refused, so only an absent or null member passes, and window_effects is
  // always emitted as std::nullopt.
  if (m.get("windowEffects")) return Error(m.path_of("windowEffects") + ": window effects are not supported by this shell");
  e.set("window_effects", "std::nullopt");
  TRY(e.boolean(m, "incognito", "incognito", false));
  TRY(e.opt_text(m, "parent", "parent"));
  // Checked at build time so that a bad proxy is refused during the build; the emitted code parses
  // the same text again at run time.
  if (const json* v = m.get("proxyUrl")) {
    if (!v->is_string() || !transom::parse_url(v->get<std::string>())) return Error(m.path_of("proxyUrl") + ": expected an absolute URL");
    e.set("proxy_url", e.parsed_url(v->get<std::string>()));
  } else {
    e.set("proxy_url", "std::nullopt");
  }
  TRY(e.boolean(m, "zoomHotkeysEnabled", "zoom_hotkeys_enabled", false));
  TRY(e.boolean(m, "browserExtensionsEnabled", "browser_extensions_enabled", false));
  TRY(e.boolean(m, "useHttpsScheme", "use_https_scheme", false));
  TRY(e.opt_boolean(m, "devtools", "devtools"));
  if (const json* v = m.get("backgroundColor")) {
    // "#rrggbb", "#rrggbbaa" or [r, g, b(, a)]
    unsigned r = 0, g = 0, b = 0, a = 255;
    bool ok = false;
    if (v->is_string()) {
      // For example, "#1a2b3c" gives r=26, g=43, b=60 and a=255. Each pair of hex digits is read
      // with base 16 after the length and digits have been checked.
      std::string s = v->get<std::string>();
      ok = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
           std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
      if (ok) {
        r = std::stoul(s.substr(1, 2), nullptr, 16);
        g = std::stoul(s.substr(3, 2), nullptr, 16);
        b = std::stoul(s.substr(5, 2), nullptr, 16);
        if (s.size() == 9) a = std::stoul(s.substr(7, 2), nullptr, 16);
      }
    } else if (v->is_array() && (v->size() == 3 || v->size() == 4)) {
      // Each channel must be a non-negative integer up to 255, so [255, 0, 0] is accepted and
      // [1.5, 0, 0] or [-1, 0, 0] is refused.
      ok = std::ranges::all_of(*v, [](const json& c) { return c.is_number_unsigned() && c.get<unsigned>() <= 255; });
      if (ok) {
        r = (*v)[0];
        g = (*v)[1];
        b = (*v)[2];
        if (v->size() == 4) a = (*v)[3];
      }
    }
    if (!ok) return Error(m.path_of("backgroundColor") + ": expected \"#rrggbb\", \"#rrggbbaa\" or [r, g, b, a]");
    e.set("background_color", "transom::RgbaColor{" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ", " +
                                  std::to_string(a) + "}");
  } else {
    e.set("background_color", "std::nullopt");
  }
  // A non-string value becomes "", which fails the check below. Unlike "theme", the comparison is
  // exact, so "Suspend" is refused.
  if (const json* v = m.get("backgroundThrottling")) {
    std::string s = v->is_string() ? v->get<std::string>() : "";
    if (s != "disabled" && s != "suspend" && s != "throttle") {
      return Error(m.path_of("backgroundThrottling") + ": expected \"disabled\", \"suspend\" or \"throttle\"");
    }
    e.set("background_throttling", s == "disabled" ? "transom::ThrottleMode::Disabled"
                                   : s == "suspend" ? "transom::ThrottleMode::Suspend"
                                                    : "transom::ThrottleMode::Throttle");
  } else {
    e.set("background_throttling", "std::nullopt");
  }
  TRY(e.boolean(m, "javascriptDisabled", "javascript_disabled", false));
  TRY(e.boolean(m, "allowLinkPreview", "allow_link_preview", true));
  TRY(e.boolean(m, "disableInputAccessoryView", "disable_input_accessory_view", false));
  if (const json* v = m.get("dataDirectory")) {
    if (!v->is_string()) return Error(m.path_of("dataDirectory") + ": expected a string");
    e.set("data_directory", "std::filesystem::path(" + cpp_string(v->get<std::string>()) + ")");
  } else {
    e.set("data_directory", "std::nullopt");
  }
  // Requires exactly 16 integers from 0 to 255, which are emitted in order as a std::array
  // literal.
  if (const json* v = m.get("dataStoreIdentifier")) {
    bool ok = v->is_array() && v->size() == 16 &&
              std::ranges::all_of(*v, [](const json& c) { return c.is_number_unsigned() && c.get<unsigned>() <= 255; });
    if (!ok) return Error(m.path_of("dataStoreIdentifier") + ": expected an array of 16 bytes");
    std::string bytes;
    // Joins the bytes with ", " and puts no separator before the first one.
    for (const auto& c : *v) bytes += (bytes.empty() ? "" : ", ") + std::to_string(c.get<unsigned>());
    e.set("data_store_identifier", "std::array<std::uint8_t, 16>{" + bytes + "}");
  } else {
    e.set("data_store_identifier", "std::nullopt");
  }
  // Exact, case-sensitive match. An absent member takes Default, the same as the explicit
  // "default".
  if (const json* v = m.get("scrollBarStyle")) {
    std::string s = v->is_string() ? v->get<std::string>() : "";
    if (s != "default" && s != "fluentOverlay") return Error(m.path_of("scrollBarStyle") + ": expected \"default\" or \"fluentOverlay\"");
    e.set("scroll_bar_style", s == "default" ? "transom::ScrollbarKind::Default" : "transom::ScrollbarKind::FluentOverlay");
  } else {
    e.set("scroll_bar_style", "transom::ScrollbarKind::Default");
  }
  TRY(e.boolean(m, "limitNavigationsToAppBoundDomains", "limit_navigations_to_app_bound_domains", false));
  TRY(e.opt_text(m, "activityName", "activity_name"));
  TRY(e.opt_text(m, "createdByActivityName", "created_by_activity_name"));
  TRY(e.opt_text(m, "requestedBySceneIdentifier", "requested_by_scene_identifier"));
  TRY(e.boolean(m, "generalAutofillEnabled", "general_autofill_enabled", true));
  return e.out;
}

// HTTP header names accepted under "headers". kHeaderMembers must list the matching member at the
// same index, so both lists must keep the same length and order.
const std::vector<std::string_view> kHeaderKeys = {
    "Access-Control-Allow-Credentials", "Access-Control-Allow-Headers", "Access-Control-Allow-Methods",
    "Access-Control-Expose-Headers",    "Access-Control-Max-Age",       "Cross-Origin-Embedder-Policy",
    "Cross-Origin-Opener-Policy",       "Cross-Origin-Resource-Policy", "Permissions-Policy",
    "Service-Worker-Allowed",           "Timing-Allow-Origin",          "X-Content-Type-Options",
    "Transom-Custom-Header"};
// The WindowSettings-style member names that emit_security assigns for kHeaderKeys[i], matched by
// index.
const std::vector<std::string_view> kHeaderMembers = {
    "access_control_allow_credentials", "access_control_allow_headers", "access_control_allow_methods",
    "access_control_expose_headers",    "access_control_max_age",       "cross_origin_embedder_policy",
    "cross_origin_opener_policy",       "cross_origin_resource_policy", "permissions_policy",
    "service_worker_allowed",           "timing_allow_origin",          "x_content_type_options",
    "transom_custom_header"};

// A null `object` is read as an empty object, so an absent "security" still produces a declaration
// and the freezePrototype default.
std::expected<std::string, std::string> emit_security(const json* object, std::string_view where) {
  // Static, so the fallback object outlives the call while `members` is read from it.
  static const json empty = json::object();
  auto members = Members::read(object ? *object : empty, where, {"csp", "headers", "capabilities", "freezePrototype"});
  if (!members) return Error(members.error());
  const Members& m = *members;
  Emitter e("security");
  e.out += "  transom::SecuritySettings security;\n";
  // When "csp" is absent, no assignment is emitted and content_policy keeps its default from
  // SecuritySettings.
  if (const json* csp = m.get("csp")) {
    if (csp->is_string()) {
      e.set("content_policy", "transom::ContentPolicy{std::string(" + cpp_string(csp->get<std::string>()) + ")}");
    } else if (csp->is_object()) {
      // The emitted map literal leaves a trailing ", " after each entry and source, which C++
      // brace initialisation accepts.
      std::string map = "std::map<std::string, std::vector<std::string>>{";
      for (const auto& [directive, sources] : csp->items()) {
        std::vector<std::string> list;
        // A string is split on whitespace, so "'self' blob:" gives the two sources "'self'" and
        // "blob:". An array must contain only strings.
        if (sources.is_string()) {
          std::istringstream in(sources.get<std::string>());
          for (std::string s; in >> s;) list.push_back(s);
        } else if (sources.is_array() && std::ranges::all_of(sources, [](const json& s) { return s.is_string(); })) {
          for (const auto& s : sources) list.push_back(s.get<std::string>());
        } else {
          return Error(m.path_of("csp") + "." + directive + ": expected a string or an array of strings");
        }
        map += "{" + cpp_string(directive) + ", {";
        for (const auto& s : list) map += cpp_string(s) + ", ";
        map += "}}, ";
      }
      // The extra "}" closes the map literal; the second closes ContentPolicy.
      e.set("content_policy", "transom::ContentPolicy{" + map + "}}");
    } else {
      return Error(m.path_of("csp") + ": expected a string or an object");
    }
  }
  if (const json* headers = m.get("headers")) {
    auto hm = Members::read(*headers, m.path_of("headers"), kHeaderKeys);
    if (!hm) return Error(hm.error());
    // The optional is engaged whenever "headers" is present, even when it is an empty object. Only
    // the headers that are given get assigned.
    e.out += "  security.response_headers.emplace();\n";
    for (std::size_t i = 0; i < kHeaderKeys.size(); ++i) {
      const json* v = hm->get(kHeaderKeys[i]);
      if (!v) continue;
      if (!v->is_string()) return Error(hm->path_of(kHeaderKeys[i]) + ": expected a string");
      e.out += "  security.response_headers->" + std::string(kHeaderMembers[i]) + " = std::string(" + cpp_string(v->get<std::string>()) + ");\n";
    }
  }
  const json* caps = m.get("capabilities");
  // The type is checked for every element before anything is emitted, so a mixed array fails as a
  // whole.
  if (caps && (!caps->is_array() || !std::ranges::all_of(*caps, [](const json& c) { return c.is_string(); }))) {
    return Error(m.path_of("capabilities") + ": expected an array of capability identifiers");
  }
  if (caps) {
    // A linear search that refuses the second occurrence of any identifier, with the message
    // naming it.
    std::vector<std::string> seen;
    for (const auto& c : *caps) {
      if (std::ranges::find(seen, c.get<std::string>()) != seen.end())
        return Error(m.path_of("capabilities") + ": the capability \"" + c.get<std::string>() + "\" is named twice");
      seen.push_back(c.get<std::string>());
    }
    // Emitted in the order listed, one CapabilityReference per identifier.
    for (const auto& c : *caps) e.out += "  security.capabilities.push_back(transom::CapabilityReference{" + cpp_string(c.get<std::string>()) + "});\n";
  }
  TRY(e.boolean(m, "freezePrototype", "freeze_prototype", false));
  return e.out;
}

}  // namespace

std::expected<void, std::string> check_service_origin(std::string_view origin) {
  const std::string what = "BRIMVALE_SERVICE_ORIGIN \"" + std::string(origin) + "\"";
  auto url = transom::parse_url(origin);
  if (!url) return Error(what + " is not an absolute URL: " + url.error());
  if (url->scheme() != "https") return Error(what + " must use the scheme https");
  // The raw "@" test also refuses an "@" in cases where the parsed username and password are both
  // empty.
  if (!url->username().empty() || !url->password().empty() || origin.find('@') != std::string_view::npos) {
    return Error(what + " must not carry user info");
  }
  if (url->query() || url->fragment()) return Error(what + " must not carry a query or a fragment");
  // Everything after "://" is searched for "/", so any path, even a lone trailing slash, is
  // refused. Nothing here refuses a port.
  auto after_scheme = origin.substr(origin.find("://") + 3);
  if (after_scheme.find('/') != std::string_view::npos) return Error(what + " must have no path and no trailing \"/\"");
  if (!url->host() || url->host()->empty()) return Error(what + " has no host");
  return {};
}


// Checks the length first, then decodes with the update client's reader, then checks the layout of
// the decoded text, and finally parses the key line.
std::expected<void, std::string> check_update_public_key(std::string_view key) {
  const std::string what = "BRIMVALE_UPDATE_PUBLIC_KEY";
  if (key.size() != 152) return Error(what + " must be 152 characters of base64, not " + std::to_string(key.size()));
  // Read with the update client's own reader, so the build accepts exactly the keys it can use.
  auto file = brimvale::update::decode_outer(key);
  if (!file) return Error(what + " is not valid base64 of a UTF-8 text");
  // The decoded text must start with the comment line and contain a line break before the key
  // line.
  if (file->find('\n') == std::string::npos || !file->starts_with("untrusted comment:")) {
    return Error(what + " must decode to an untrusted-comment line and a key line");
  }
  auto parsed = brimvale::update::read_public_key(*file);
  // The parsed key is also refused when its algorithm field does not begin with the two characters
  // "Ed".
  if (!parsed || parsed->algorithm[0] != 'E' || parsed->algorithm[1] != 'd') {
    return Error(what + ": the key line must be the base64 of 42 bytes beginning with \"Ed\"");
  }
  return {};
}

// Walks the JSON tree and replaces the two placeholders only inside string values. Object keys,
// numbers, booleans and null are copied unchanged.
nlohmann::json substitute_build_settings(const nlohmann::json& config, const BuildSettings& settings) {
  if (config.is_string()) {
    std::string s = config.get<std::string>();
    for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"${BRIMVALE_SERVICE_ORIGIN}", settings.service_origin},
                               {"${BRIMVALE_UPDATE_PUBLIC_KEY}", settings.update_public_key}}) {
      // The search resumes after the inserted value, so a value that itself contains a placeholder
      // is not expanded again. For example, "${BRIMVALE_SERVICE_ORIGIN}/api" becomes
      // "<origin>/api".
      for (auto pos = s.find(name); pos != std::string::npos; pos = s.find(name, pos + value.size())) s.replace(pos, name.size(), value);
    }
    return s;
  }
  if (config.is_object()) {
    json out = json::object();
    // Rebuilt member by member with the same keys, so the result has the same shape as `config`.
    for (const auto& [k, v] : config.items()) out[k] = substitute_build_settings(v, settings);
    return out;
  }
  if (config.is_array()) {
    json out = json::array();
    for (const auto& v : config) out.push_back(substitute_build_settings(v, settings));
    return out;
  }
  return config;
}

// Lenient by design: any missing or malformed level returns the names found so far (none), and
// non-string entries are skipped. This lets it run on a configuration that the strict readers
// would refuse.
std::vector<std::string> capability_names(const nlohmann::json& config) {
  std::vector<std::string> names;
  const auto app = config.find("app");
  if (app == config.end() || !app->is_object()) return names;
  const auto security = app->find("security");
  if (security == app->end() || !security->is_object()) return names;
  const auto caps = security->find("capabilities");
  if (caps == security->end() || !caps->is_array()) return names;
  for (const auto& c : *caps)
    if (c.is_string()) names.push_back(c.get<std::string>());
  return names;
}

// Reads only the identity fields, but still refuses unknown top-level keys because Members::read
// checks the full list of seven.
std::expected<Identity, std::string> read_identity(const nlohmann::json& config) {
  auto top = Members::read(config, "", {"productName", "version", "identifier", "app", "build", "bundle", "plugins"});
  if (!top) return Error(top.error());
  Identity id;
  const json* name = top->get("productName");
  const json* version = top->get("version");
  const json* identifier = top->get("identifier");
  if (name && !name->is_string()) return Error("productName: expected a string");
  if (version && !version->is_string()) return Error("version: expected a string");
  // The identifier is required and must not be empty; productName and version are optional and
  // default to "".
  if (!identifier || !identifier->is_string() || identifier->get<std::string>().empty()) {
    return Error("identifier: a reverse-domain application identifier is required");
  }
  id.product_name = name ? name->get<std::string>() : "";
  id.version = version ? version->get<std::string>() : "";
  id.identifier = identifier->get<std::string>();
  // Only letters, digits, "." and "-" are allowed in the identifier. An "_" or a space fails at
  // the first such character.
  for (char c : id.identifier) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
      return Error("identifier: only letters, digits, \".\" and \"-\" are allowed");
    }
  }
  return id;
}

// Returns the body of the emitted configuration function. The locals are declared in steps 1–6 and
// moved into `config` in step 7, so that order must be kept. The statements assume the surrounding
// function returns std::expected and provides `operations` for parsed_url.
std::expected<std::string, std::string> emit_config_statements(const nlohmann::json& config) {
  auto identity = read_identity(config);
  if (!identity) return Error(identity.error());
  // The same read on the same keys already succeeded inside read_identity, so `top` is
  // dereferenced without a check.
  auto top = Members::read(config, "", {"productName", "version", "identifier", "app", "build", "bundle", "plugins"});
  std::string out;

  // 1. identity texts, each in a buffer of its own
  out += "  std::optional<std::string> product_name = " +
         (identity->product_name.empty() ? std::string("std::nullopt") : "std::string(" + cpp_string(identity->product_name) + ")") + ";\n";
  // An empty version, whether written as "" or absent, is emitted as std::nullopt, the same as
  // productName.
  out += "  std::optional<std::string> version = " +
         (identity->version.empty() ? std::string("std::nullopt") : "std::string(" + cpp_string(identity->version) + ")") + ";\n";
  out += "  std::string identifier = " + cpp_string(identity->identifier) + ";\n";

  // 2. the windows
  static const json empty = json::object();
  // An absent "app" is read as an empty object, so the windows vector and the security block are
  // still declared.
  const json* app_json = top->get("app");
  auto app = Members::read(app_json ? *app_json : empty, "app", {"windows", "security"});
  if (!app) return Error(app.error());
  out += "  std::vector<transom::WindowSettings> windows;\n";
  if (const json* windows = app->get("windows")) {
    if (!windows->is_array()) return Error("app.windows: expected an array");
    std::vector<std::string> labels;
    // Each window is emitted in array order as window_<i>, with its error path "app.windows[<i>]".
    for (std::size_t i = 0; i < windows->size(); ++i) {
      std::string where = "app.windows[" + std::to_string(i) + "]";
      std::string var = "window_" + std::to_string(i);
      const json& w = (*windows)[i];
      // The label is taken from the raw JSON before emit_window checks it; a missing or non-string
      // label counts as "main". A non-string label is then refused inside emit_window.
      std::string label = w.is_object() && w.contains("label") && w["label"].is_string() ? w["label"].get<std::string>() : "main";
      if (std::ranges::find(labels, label) != labels.end()) return Error(where + ".label: the window label \"" + label + "\" is used twice");
      labels.push_back(label);
      auto statements = emit_window(w, where, var);
      if (!statements) return Error(statements.error());
      out += *statements;
      // Moved into the vector once its statements have been emitted, so each window_<i> is
      // complete before it is stored.
      out += "  windows.push_back(std::move(" + var + "));\n";
    }
  }

  // 3. security
  auto security = emit_security(app->get("security"), "app.security");
  if (!security) return Error(security.error());
  out += *security;

  // 4. build
  const json* build_json = top->get("build");
  auto build = Members::read(build_json ? *build_json : empty, "build", {"frontend"});
  if (!build) return Error(build.error());
  out += "  transom::BuildSettings build;\n";
  // A string that parse_url accepts becomes a run-time parsed URL; any other string is treated as
  // a folder path.
  if (const json* f = build->get("frontend")) {
    if (!f->is_string()) return Error("build.frontend: expected a folder or an address");
    std::string text = f->get<std::string>();
    // A fresh Emitter is used only for its parsed_url statements. Its target "build" is not used,
    // because the assignment is written by hand.
    if (transom::parse_url(text)) {
      Emitter e("build");
      std::string expr = e.parsed_url(text);
      out += e.out + "  build.frontend = transom::FrontendSource{" + expr + "};\n";
    } else {
      out += "  build.frontend = transom::FrontendSource{std::filesystem::path(" + cpp_string(text) + ")};\n";
    }
  }

  // 5. bundle
  const json* bundle_json = top->get("bundle");
  auto bundle = Members::read(bundle_json ? *bundle_json : empty, "bundle", {"icon"});
  if (!bundle) return Error(bundle.error());
  out += "  transom::BundleSettings bundle;\n";
  if (const json* icons = bundle->get("icon")) {
    if (!icons->is_array() || !std::ranges::all_of(*icons, [](const json& i) { return i.is_string(); })) {
      return Error("bundle.icon: expected an array of paths");
    }
    for (const auto& i : *icons) out += "  bundle.icons.emplace_back(" + cpp_string(i.get<std::string>()) + ");\n";
  }
  // The packaging records are always set to their defaults, since the "bundle" reader accepts only
  // "icon".
  out += "  bundle.deb = transom::DebPackaging{};\n  bundle.dmg = transom::DmgPackaging{};\n";
  out += "  bundle.ios = transom::IosPackaging{};\n  bundle.android = transom::AndroidPackaging{};\n";

  // 6. plug-in settings, each entry built inside out
  out += "  transom::PluginSettings plugins;\n";
  // Each plug-in's value, of any JSON shape, is rebuilt with emit_json_value and stored under its
  // name as written.
  if (const json* plugins = top->get("plugins")) {
    if (!plugins->is_object()) return Error("plugins: expected an object");
    // One counter names both the plugin_entry_N variables and the value_N temporaries inside them.
    int next = 0;
    for (const auto& [name, value] : plugins->items()) {
      const std::string var = "plugin_entry_" + std::to_string(next++);
      out += "  {\n";
      // Each entry sits in its own block, so its temporaries end with it.
      emit_json_value(out, value, var, next, "    ");
      // insert_or_assign stores each name once; the names come from distinct JSON object keys.
      out += "    plugins.insert_or_assign(std::string(" + cpp_string(name) + ", " + std::to_string(name.size()) +
             "), std::move(" + var + "));\n  }\n";
    }
  }

  // 7. the record
  out += "  transom::ApplicationConfig config;\n";
  // Every local declared in steps 1–6 is moved into the record here; folders is always
  // std::nullopt.
  out += "  config.product_name = std::move(product_name);\n  config.version = std::move(version);\n";
  out += "  config.identifier = std::move(identifier);\n  config.windows = std::move(windows);\n";
  out += "  config.security = std::move(security);\n  config.folders = std::nullopt;\n";
  out += "  config.build = std::move(build);\n  config.bundle = std::move(bundle);\n  config.plugins = std::move(plugins);\n";
  return out;
}

}  // namespace brimvale::contextgen
