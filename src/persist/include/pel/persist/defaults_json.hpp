#pragma once
// A store's entries as JSON values, for the typed stores' own code, tools and tests. The
// application reaches its stores through their typed operations and does not include this.
// All operations: [ui thread].

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <pel/persist/defaults.hpp>

namespace pel::persist {

/// Store content by key. Byte strings may be held as JSON binary values; they are written
/// as arrays of integers 0..255 either way.
using Entries = std::map<std::string, nlohmann::json, std::less<>>;

/// A stored value. Values are never changed in place: a change stores a new one, so a
/// value seen here is the same object until its key is set again.
using SharedValue = std::shared_ptr<const nlohmann::json>;

/// The value under `key`, or null when absent.
const nlohmann::json* find(const Defaults& store, std::string_view key);
SharedValue find_shared(const Defaults& store, std::string_view key);

/// Calls `visit` for every entry whose key starts with `prefix`, in ascending key order.
void for_each_with_prefix(const Defaults& store, std::string_view prefix,
                          const std::function<void(const std::string&, const SharedValue&)>& visit);

/// Inserts or replaces the entry, then writes the file.
void set_json(Defaults& store, std::string key, nlohmann::json value);
/// Inserts or replaces every given entry, then writes the file once.
void set_many(Defaults& store, Entries entries);

/// A copy of the whole content.
Entries entries(const Defaults& store);

/// Reads store content from file bytes: empty unless they are one JSON object; of a key
/// given twice the last value counts.
Entries parse(std::string_view bytes);

} // namespace pel::persist
