#include "catalog_emit.hpp"
#include "cpp_literal.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "transom/label_pattern.hpp"
#include "transom/strict_json.hpp"

namespace brimvale::contextgen {

namespace {

using nlohmann::json;

// Raised inside the reader; resolve_catalog turns it into the error value.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const std::string& where, const std::string& what) { throw Refusal(where + ": " + what); }
// "<file>: ... <item> <what is wrong with it>"
[[noreturn]] void refuse_item(const std::string& item, const std::string& what) { throw Refusal(item + " " + what); }

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// JSON as our data files must be: no byte order mark, no key doubled within an object, no
// comments, nothing after the value.
json parse_strict(const SourceText& src) {
  auto parsed = transom::parse_strict_json(src.text);
  if (!parsed) {
    const bool syntax = parsed.error().kind == transom::JsonReadError::Kind::Syntax;
    refuse(src.name, (syntax ? "not valid JSON: " : "") + parsed.error().message());
  }
  return std::move(*parsed);
}

void only_keys(const json& object, std::initializer_list<std::string_view> known, const std::string& where) {
  if (!object.is_object()) refuse(where, "must be a JSON object");
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) refuse(where, "unknown key " + in_quotes(key));
  }
}

const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json& required(const json& object, std::string_view key, const std::string& where) {
  const json* v = member(object, key);
  if (v == nullptr) refuse(where, "lacks the key " + in_quotes(key));
  return *v;
}

std::string text_of(const json& v, const std::string& where) {
  if (!v.is_string()) refuse(where, "must be a text");
  return v.get<std::string>();
}

std::vector<std::string> texts_of(const json& v, const std::string& where) {
  if (!v.is_array()) refuse(where, "must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : v) out.push_back(text_of(item, where));
  return out;
}

bool lower_name(std::string_view s, char joiner) {
  if (s.empty() || s.front() < 'a' || s.front() > 'z') return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == joiner; });
}
bool is_command_name(std::string_view s) { return lower_name(s, '_'); }
bool is_rule_identifier(std::string_view s) { return lower_name(s, '-'); }
bool is_entry_key(std::string_view s) {
  if (s.starts_with("core:")) s.remove_prefix(5);
  return lower_name(s, '-');
}

std::string plugin_name_of(std::string_view entry_key) {
  if (entry_key.starts_with("core:")) entry_key.remove_prefix(5);
  return std::string(entry_key);
}

std::string hyphenated(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

template <class T>
std::vector<std::string> doubled(const std::vector<T>& items) {
  std::set<std::string> seen;
  std::vector<std::string> twice;
  for (const auto& i : items)
    if (!seen.insert(i).second) twice.push_back(i);
  return twice;
}

bool is_allow(const RuleModel& r) { return !r.allowed.empty(); }

// ---- permission files ----------------------------------------------------------------------------

EntryModel read_entry(const SourceText& src) {
  const json doc = parse_strict(src);
  const std::string& file = src.name;
  only_keys(doc, {"entry", "commands", "rules", "default"}, file);

  EntryModel e;
  e.source = file;
  e.key = text_of(required(doc, "entry", file), file + ": \"entry\"");
  if (!is_entry_key(e.key)) refuse(file, "the entry key " + in_quotes(e.key) + " is not a plug-in name or core:<plug-in name>");
  const std::string where = file + ": entry " + in_quotes(e.key);

  e.commands = texts_of(required(doc, "commands", where), where + ": \"commands\"");
  for (const auto& c : e.commands)
    if (!is_command_name(c)) refuse(where, "the command name " + in_quotes(c) + " is not snake case");
  if (auto twice = doubled(e.commands); !twice.empty()) refuse(where, "lists the command " + in_quotes(twice.front()) + " twice");
  const std::set<std::string> commands(e.commands.begin(), e.commands.end());
  std::map<std::string, std::string> named_after;  // "allow-x-y" / "deny-x-y" -> "x_y"
  for (const auto& c : e.commands) {
    named_after["allow-" + hyphenated(c)] = c;
    named_after["deny-" + hyphenated(c)] = c;
  }

  const json& rules = required(doc, "rules", where);
  if (!rules.is_array()) refuse(where, "\"rules\" must be a list");
  std::set<std::string> identifiers;
  for (const auto& r : rules) {
    only_keys(r, {"identifier", "allow", "deny", "description", "scope"}, where + ": a rule");
    RuleModel rule;
    rule.identifier = text_of(required(r, "identifier", where + ": a rule"), where + ": a rule's identifier");
    const std::string at = where + ": rule " + in_quotes(rule.identifier);
    if (!is_rule_identifier(rule.identifier)) refuse(at, "the identifier is not kebab case");
    if (!identifiers.insert(rule.identifier).second) refuse(at, "the identifier appears twice");
    if (const json* v = member(r, "allow")) rule.allowed = texts_of(*v, at + ": \"allow\"");
    if (const json* v = member(r, "deny")) rule.denied = texts_of(*v, at + ": \"deny\"");
    const std::size_t named = rule.allowed.size() + rule.denied.size();
    if (named == 0) refuse(at, "names no command");
    if (named > 1) refuse(at, "names more than one command");
    const std::string& command = is_allow(rule) ? rule.allowed.front() : rule.denied.front();
    if (!commands.contains(command)) refuse(at, "names the command " + in_quotes(command) + ", which the entry does not list");
    if (rule.identifier.starts_with("allow-")) {
      if (!is_allow(rule)) refuse(at, "an allow- rule must allow its command, not deny it");
    } else if (rule.identifier.starts_with("deny-")) {
      if (is_allow(rule)) refuse(at, "a deny- rule must deny its command, not allow it");
    } else {
      refuse(at, "the identifier must begin with \"allow-\" or \"deny-\"");
    }
    if (auto it = named_after.find(rule.identifier); it != named_after.end() && it->second != command)
      refuse(at, "is named after the command " + in_quotes(it->second) + " but names " + in_quotes(command));
    if (const json* v = member(r, "description")) rule.description = text_of(*v, at + ": \"description\"");
    if (const json* v = member(r, "scope")) {
      only_keys(*v, {"allow", "deny"}, at + ": \"scope\"");
      auto values = [&](std::string_view key) -> std::optional<std::vector<std::string>> {
        const json* list = member(*v, key);
        if (list == nullptr) return std::nullopt;
        if (!list->is_array()) refuse(at, "\"scope\" \"" + std::string(key) + "\" must be a list");
        std::vector<std::string> out;
        for (const auto& item : *list) out.push_back(item.dump());
        return out;
      };
      rule.allowed_scope = values("allow");
      rule.denied_scope = values("deny");
    }
    e.rules.push_back(std::move(rule));
  }
  for (const auto& c : e.commands) {
    for (const auto& id : {"allow-" + hyphenated(c), "deny-" + hyphenated(c)})
      if (!identifiers.contains(id)) refuse(where, "the command " + in_quotes(c) + " has no rule " + in_quotes(id));
  }
  std::sort(e.rules.begin(), e.rules.end(), [](const RuleModel& a, const RuleModel& b) { return a.identifier < b.identifier; });

  const json& set = required(doc, "default", where);
  only_keys(set, {"description", "permissions"}, where + ": \"default\"");
  if (const json* v = member(set, "description")) e.default_description = text_of(*v, where + ": the default set's description");
  e.default_entries = texts_of(required(set, "permissions", where + ": \"default\""), where + ": the default set");
  if (auto twice = doubled(e.default_entries); !twice.empty())
    refuse(where, "the default set lists " + in_quotes(twice.front()) + " twice");
  for (const auto& item : e.default_entries) {
    if (item.find(':') != std::string::npos) continue;  // a reference, checked once all entries are read
    auto rule = std::find_if(e.rules.begin(), e.rules.end(), [&](const RuleModel& r) { return r.identifier == item; });
    if (rule == e.rules.end()) refuse(where, "the default set lists " + in_quotes(item) + ", which is not a rule of the entry");
    if (!is_allow(*rule)) refuse(where, "the default set lists the deny rule " + in_quotes(item));
  }
  return e;
}

// ---- resolution ------------------------------------------------------------------------------------

struct Catalog {
  std::map<std::string, EntryModel> entries;

  const EntryModel* entry(std::string_view key) const {
    auto it = entries.find(std::string(key));
    return it == entries.end() ? nullptr : &it->second;
  }
};

std::pair<std::string_view, std::string_view> split_reference(std::string_view ref) {
  const auto colon = ref.rfind(':');
  if (colon == std::string_view::npos) return {{}, ref};
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

using RuleVisitor = std::vector<std::pair<const EntryModel*, const RuleModel*>>;

// Follows an entry's default set down to its rules; `chain` holds the sets being followed.
void expand_default_set(const Catalog& catalog, const EntryModel& e, std::vector<std::string>& chain, RuleVisitor& out) {
  chain.push_back(e.key);
  for (const auto& item : e.default_entries) {
    const std::string where = e.source + ": entry " + in_quotes(e.key) + ": the default set's item " + in_quotes(item);
    const auto [key, name] = split_reference(item);
    if (key.empty() && item.find(':') == std::string::npos) {
      for (const auto& r : e.rules)
        if (r.identifier == item) out.emplace_back(&e, &r);
      continue;
    }
    const EntryModel* target = catalog.entry(key);
    if (target == nullptr) refuse_item(where, "refers to the entry " + in_quotes(key) + ", which no permission file defines");
    if (name != "default") refuse_item(where, "refers to the set " + in_quotes(name) + " of " + in_quotes(key) + ", which does not exist");
    if (std::find(chain.begin(), chain.end(), target->key) != chain.end())
      refuse_item(where, "leads round: the chain of set references comes back to " + in_quotes(target->key + ":default"));
    expand_default_set(catalog, *target, chain, out);
  }
  chain.pop_back();
}

struct Capability {
  std::string identifier;
  std::vector<GrantModel> grants;  // one per origin kind, each with the capability's labels
  std::set<std::string> allowed_keys;
  std::set<std::string> denied_keys;
};

Capability read_capability(const SourceText& src, const Catalog& catalog) {
  const json doc = parse_strict(src);
  const std::string& file = src.name;
  only_keys(doc, {"identifier", "description", "local", "remote", "windows", "webviews", "permissions"}, file);
  Capability cap;
  cap.identifier = text_of(required(doc, "identifier", file), file + ": \"identifier\"");
  if (!is_rule_identifier(cap.identifier)) refuse(file, "the capability identifier " + in_quotes(cap.identifier) + " is not kebab case");
  const std::string where = file + ": capability " + in_quotes(cap.identifier);
  if (const json* v = member(doc, "description")) text_of(*v, where + ": \"description\"");

  GrantModel labels;
  if (const json* v = member(doc, "windows")) labels.windows = texts_of(*v, where + ": \"windows\"");
  if (const json* v = member(doc, "webviews")) labels.webviews = texts_of(*v, where + ": \"webviews\"");
  if (labels.windows.empty() && labels.webviews.empty()) refuse(where, "names no window and no web view");
  for (const auto* list : {&labels.windows, &labels.webviews})
    for (const auto& p : *list)
      if (auto compiled = transom::new_label_pattern(p); !compiled) refuse(where, compiled.error());

  bool local = true;
  if (const json* v = member(doc, "local")) {
    if (!v->is_boolean()) refuse(where, "\"local\" must be true or false");
    local = v->get<bool>();
  }
  if (local) cap.grants.push_back(labels);
  if (const json* v = member(doc, "remote")) {
    only_keys(*v, {"urls"}, where + ": \"remote\"");
    const auto urls = texts_of(required(*v, "urls", where + ": \"remote\""), where + ": \"remote\" \"urls\"");
    if (urls.empty()) refuse(where, "\"remote\" names no address pattern");
    for (const auto& url : urls) {
      if (auto compiled = transom::new_url_pattern(url); !compiled) refuse(where, compiled.error());
      GrantModel g = labels;
      g.local = false;
      g.remote_url = url;
      cap.grants.push_back(std::move(g));
    }
  }
  if (cap.grants.empty()) refuse(where, "grants to no page: \"local\" is false and there is no \"remote\"");

  const auto permissions = texts_of(required(doc, "permissions", where), where + ": \"permissions\"");
  if (auto twice = doubled(permissions); !twice.empty()) refuse(where, "lists the permission " + in_quotes(twice.front()) + " twice");
  RuleVisitor reached;
  for (const auto& ref : permissions) {
    const std::string at = where + ": permission " + in_quotes(ref);
    const auto [key, name] = split_reference(ref);
    if (ref.find(':') == std::string::npos) refuse_item(at, "names no entry; write <entry key>:<set or rule>");
    const EntryModel* target = catalog.entry(key);
    if (target == nullptr) refuse_item(at, "refers to the entry " + in_quotes(key) + ", which no permission file defines");
    if (name == "default") {
      std::vector<std::string> chain;
      expand_default_set(catalog, *target, chain, reached);
      continue;
    }
    auto rule = std::find_if(target->rules.begin(), target->rules.end(), [&](const RuleModel& r) { return r.identifier == name; });
    if (rule == target->rules.end()) refuse_item(at, "refers to " + in_quotes(name) + ", which is neither a set nor a rule of " + in_quotes(key));
    reached.emplace_back(target, &*rule);
  }
  for (const auto& [entry, rule] : reached) {
    const std::string plugin = plugin_name_of(entry->key);
    for (const auto& c : rule->allowed) cap.allowed_keys.insert("plugin:" + plugin + "|" + c);
    for (const auto& c : rule->denied) cap.denied_keys.insert("plugin:" + plugin + "|" + c);
  }
  if (cap.allowed_keys.empty() && cap.denied_keys.empty()) refuse_item(where, "reaches no command");
  return cap;
}

std::vector<KeyGrants> to_list(std::map<std::string, std::vector<GrantModel>>&& keyed) {
  std::vector<KeyGrants> out;
  for (auto& [key, grants] : keyed) out.push_back({key, std::move(grants)});
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refusal(path.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The *.json files of a folder, in byte order of their paths.
std::vector<std::filesystem::path> json_files_of(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(dir, ec))
    if (item.is_regular_file() && item.path().extension() == ".json") files.push_back(item.path());
  if (ec) throw Refusal(dir.string() + ": cannot be listed: " + ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::expected<CatalogModel, std::string> resolve_catalog(std::span<const SourceText> permission_files,
                                                         std::span<const SourceText> capability_files) {
  try {
    Catalog catalog;
    std::map<std::string, std::string> plugin_names;  // plug-in name -> entry key
    for (const auto& src : permission_files) {
      EntryModel e = read_entry(src);
      if (const EntryModel* earlier = catalog.entry(e.key))
        refuse(src.name, "the entry " + in_quotes(e.key) + " is also defined by " + earlier->source);
      if (!e.commands.empty()) {
        auto [at, fresh] = plugin_names.emplace(plugin_name_of(e.key), e.key);
        if (!fresh) refuse(src.name, "the entries " + in_quotes(at->second) + " and " + in_quotes(e.key) + " give the same plug-in name " + in_quotes(at->first));
      }
      std::string key = e.key;
      catalog.entries.emplace(std::move(key), std::move(e));
    }
    // Every set must resolve, whether a capability uses it or not.
    for (const auto& [key, e] : catalog.entries) {
      std::vector<std::string> chain;
      RuleVisitor ignored;
      expand_default_set(catalog, e, chain, ignored);
    }

    std::map<std::string, std::vector<GrantModel>> allowed, denied;
    std::set<std::string> capability_ids;
    for (const auto& src : capability_files) {
      Capability cap = read_capability(src, catalog);
      if (!capability_ids.insert(cap.identifier).second)
        refuse(src.name, "the capability " + in_quotes(cap.identifier) + " is defined twice");
      for (const auto& key : cap.allowed_keys)
        for (const auto& g : cap.grants) allowed[key].push_back(g);
      for (const auto& key : cap.denied_keys)
        for (const auto& g : cap.grants) denied[key].push_back(g);
    }

    CatalogModel model;
    for (auto& [key, e] : catalog.entries) model.entries.push_back(std::move(e));
    model.allowed = to_list(std::move(allowed));
    model.denied = to_list(std::move(denied));
    return model;
  } catch (const Refusal& r) {
    return std::unexpected(std::string(r.what()));
  }
}

std::expected<CatalogModel, std::string> read_catalog(const std::filesystem::path& permissions_dir,
                                                      std::span<const std::filesystem::path> capability_files) {
  std::vector<SourceText> permissions, capabilities;
  try {
    for (const auto& f : json_files_of(permissions_dir)) permissions.push_back({f.string(), read_file(f)});
    for (const auto& f : capability_files) capabilities.push_back({f.string(), read_file(f)});
  } catch (const Refusal& r) {
    return std::unexpected(std::string(r.what()));
  }
  return resolve_catalog(permissions, capabilities);
}

std::expected<std::vector<std::filesystem::path>, std::string> named_capability_files(
    const std::filesystem::path& dir, std::span<const std::string> named) {
  std::vector<std::filesystem::path> chosen;
  std::set<std::string> found;
  try {
    for (const auto& f : json_files_of(dir)) {
      // Only the identifier is read here: the files that are used are read in full by resolve_catalog.
      const SourceText src{f.string(), read_file(f)};
      const json doc = parse_strict(src);
      if (!doc.is_object()) refuse(src.name, "must be a JSON object");
      const std::string id = text_of(required(doc, "identifier", src.name), src.name + ": \"identifier\"");
      if (std::find(named.begin(), named.end(), id) == named.end()) continue;
      found.insert(id);
      chosen.push_back(f);
    }
  } catch (const Refusal& r) {
    return std::unexpected(std::string(r.what()));
  }
  for (const auto& id : named) {
    if (!found.contains(id))
      return std::unexpected("the capability " + in_quotes(id) + " that app.security.capabilities names is defined by no file in " +
                             dir.string());
  }
  return chosen;
}

// ---- emission ----------------------------------------------------------------------------------------

namespace {

std::string literal_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + cpp_string(items[i]);
  return out + "}";
}

void emit_grants(std::ostringstream& o, const char* map, const std::vector<KeyGrants>& keyed) {
  if (keyed.empty()) return;
  o << "  rules." << map << ".reserve(" << keyed.size() << ");\n";
  for (const auto& k : keyed) {
    o << "  {\n    transom::GrantList list;\n";
    for (const auto& g : k.grants) {
      const std::string labels = literal_list(g.windows) + ", " + literal_list(g.webviews);
      if (g.local) {
        o << "    if (!add_grant(list, transom::LocalContent{}, " << labels << ", compile_label, error))"
          << " return std::unexpected(std::move(error));\n";
      } else {
        o << "    {\n      auto url = transom::new_url_pattern(" << cpp_string(g.remote_url) << ");\n"
          << "      if (!url) return std::unexpected(std::move(url.error()));\n"
          << "      if (!add_grant(list, transom::RemoteContent{std::move(*url)}, " << labels << ", compile_label, error))"
          << " return std::unexpected(std::move(error));\n    }\n";
      }
    }
    o << "    rules." << map << ".insert(" << cpp_string(k.key) << ", std::move(list));\n  }\n";
  }
}

}  // namespace

std::string emit_catalog_header(const EmitOptions& options) {
  std::ostringstream o;
  o << "#pragma once\n"
       "// Generated by contextgen from the permission files and the capabilities. Do not edit.\n"
       "#include <expected>\n#include <string>\n\n#include \"transom/acl.hpp\"\n\n"
    << "namespace " << options.namespace_name << " {\n\n"
    << "// The shell's permission catalog, entry by entry in key order.\n"
       "transom::PermissionCatalog make_permission_catalog();\n\n"
       "// The resolved capabilities; each label pattern is compiled by `compile_label`\n"
       "// (transom::new_label_pattern when not given), and the first that fails ends the build with\n"
       "// its error.\n"
       "std::expected<transom::AccessRules, std::string> make_access_rules();\n"
       "std::expected<transom::AccessRules, std::string> make_access_rules(transom::LabelPatternCompiler compile_label);\n\n"
       "// The catalog, then the rules, handed to new_command_authority.\n"
       "std::expected<transom::CommandAuthority, std::string> make_command_authority();\n"
       "std::expected<transom::CommandAuthority, std::string> make_command_authority(\n"
       "    transom::LabelPatternCompiler compile_label);\n\n"
    << "}  // namespace " << options.namespace_name << "\n";
  return o.str();
}

std::string emit_catalog_source(const CatalogModel& model, const EmitOptions& options) {
  std::ostringstream o;
  o << "// Generated by contextgen from the permission files and the capabilities. Do not edit.\n";
  if (!options.header_include.empty()) o << "#include " << cpp_string(options.header_include) << "\n";
  o << "#include <expected>\n#include <initializer_list>\n#include <optional>\n#include <string>\n"
       "#include <string_view>\n#include <utility>\n#include <vector>\n\n#include \"transom/acl.hpp\"\n\n"
    << "namespace " << options.namespace_name << " {\n\nnamespace {\n\n"
    << "transom::PermissionRule rule(std::string_view identifier, std::initializer_list<std::string_view> allowed,\n"
       "                             std::initializer_list<std::string_view> denied) {\n"
       "  transom::PermissionRule r;\n"
       "  r.identifier.assign(identifier);\n"
       "  r.allowed_commands.assign(allowed.begin(), allowed.end());\n"
       "  r.denied_commands.assign(denied.begin(), denied.end());\n"
       "  return r;\n"
       "}\n\n"
       "// Compiles one grant's label patterns and adds the grant to `list`; false, with the error,\n"
       "// when a pattern fails.\n"
       "bool add_grant(transom::GrantList& list, transom::GrantOrigin origin, std::initializer_list<std::string_view> windows,\n"
       "               std::initializer_list<std::string_view> webviews, transom::LabelPatternCompiler compile_label,\n"
       "               std::string& error) {\n"
       "  transom::CommandGrant grant{std::move(origin), {}, {}, std::nullopt};\n"
       "  for (auto [labels, into] : {std::pair{windows, &grant.window_labels}, std::pair{webviews, &grant.webview_labels}}) {\n"
       "    for (std::string_view text : labels) {\n"
       "      auto pattern = compile_label(text);\n"
       "      if (!pattern) {\n"
       "        error = std::move(pattern.error());\n"
       "        return false;\n"
       "      }\n"
       "      into->push_back(std::move(*pattern));\n"
       "    }\n"
       "  }\n"
       "  list.push_back(std::move(grant));\n"
       "  return true;\n"
       "}\n\n"
       "}  // namespace\n\n";

  o << "transom::PermissionCatalog make_permission_catalog() {\n  transom::PermissionCatalog catalog;\n"
    << "  catalog.reserve(" << model.entries.size() << ");\n";
  for (const auto& e : model.entries) {
    o << "  {\n    transom::PluginPermissions entry;\n"
      << "    entry.default_set = transom::DefaultPermissionSet{\"default\", " << cpp_string(e.default_description) << ", "
      << literal_list(e.default_entries) << "};\n";
    if (!e.rules.empty()) o << "    entry.rules.reserve(" << e.rules.size() << ");\n";
    for (const auto& r : e.rules) {
      const std::string made = "rule(" + cpp_string(r.identifier) + ", " + literal_list(r.allowed) + ", " + literal_list(r.denied) + ")";
      if (!r.description && !r.allowed_scope && !r.denied_scope) {
        o << "    entry.rules.insert(" << cpp_string(r.identifier) << ", " << made << ");\n";
        continue;
      }
      o << "    {\n      transom::PermissionRule r = " << made << ";\n";
      if (r.description) o << "      r.description = " << cpp_string(*r.description) << ";\n";
      if (r.allowed_scope) o << "      r.allowed_scope = std::vector<std::string>" << literal_list(*r.allowed_scope) << ";\n";
      if (r.denied_scope) o << "      r.denied_scope = std::vector<std::string>" << literal_list(*r.denied_scope) << ";\n";
      o << "      entry.rules.insert(" << cpp_string(r.identifier) << ", std::move(r));\n    }\n";
    }
    o << "    catalog.insert(" << cpp_string(e.key) << ", std::move(entry));\n  }\n";
  }
  o << "  return catalog;\n}\n\n";

  o << "std::expected<transom::AccessRules, std::string> make_access_rules(transom::LabelPatternCompiler compile_label) {\n"
       "  if (compile_label == nullptr) compile_label = &transom::new_label_pattern;\n"
       "  transom::AccessRules rules;\n  std::string error;\n";
  emit_grants(o, "allowed_commands", model.allowed);
  emit_grants(o, "denied_commands", model.denied);
  o << "  rules.own_commands_need_grant = false;\n  return rules;\n}\n\n"
       "std::expected<transom::AccessRules, std::string> make_access_rules() {\n"
       "  return make_access_rules(&transom::new_label_pattern);\n}\n\n";

  o << "std::expected<transom::CommandAuthority, std::string> make_command_authority(transom::LabelPatternCompiler compile_label) {\n"
       "  transom::PermissionCatalog catalog = make_permission_catalog();\n"
       "  auto rules = make_access_rules(compile_label);\n"
       "  if (!rules) return std::unexpected(std::move(rules.error()));\n"
       "  return transom::new_command_authority(std::move(catalog), std::move(*rules));\n}\n\n"
       "std::expected<transom::CommandAuthority, std::string> make_command_authority() {\n"
       "  return make_command_authority(&transom::new_label_pattern);\n}\n\n"
    << "}  // namespace " << options.namespace_name << "\n";
  return o.str();
}

}  // namespace brimvale::contextgen
