// Values kept across frames, keyed by (widget id, value type). A read of one type never
// sees a value of another type: it reads as absent. Entries are temporary (the life of the
// context) or persisted (saved through a PersistStore and restored at the next start; a
// restored value is decoded on its first access). One reader-writer lock guards the whole
// context: shared for get, exclusive for everything else, held for one operation only.
#pragma once

#include <any>
#include <charconv>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "ui-core/id.hpp"
#include "ui-core/ui_error.hpp"

namespace ui_core {

// The application shell's key-value settings store.
class PersistStore {
 public:
  virtual ~PersistStore() = default;
  virtual std::optional<std::string> read(std::string_view key) const = 0;
  virtual bool write(std::string_view key, std::string_view value) = 0;
};

// The store key under which a context's persisted memory is saved.
inline constexpr std::string_view kMemoryStoreKey = "ui-core.memory";

// Types that may be persisted: a stable type name and a text codec.
template <class T>
struct PersistCodec;

template <>
struct PersistCodec<std::string> {
  static constexpr std::string_view name = "text";
  static std::string encode(const std::string& v) { return v; }
  static std::optional<std::string> decode(std::string_view s) { return std::string(s); }
};
template <>
struct PersistCodec<bool> {
  static constexpr std::string_view name = "bool";
  static std::string encode(bool v) { return v ? "true" : "false"; }
  static std::optional<bool> decode(std::string_view s) {
    if (s == "true") return true;
    if (s == "false") return false;
    return std::nullopt;
  }
};
template <>
struct PersistCodec<std::int64_t> {
  static constexpr std::string_view name = "i64";
  static std::string encode(std::int64_t v) { return std::to_string(v); }
  static std::optional<std::int64_t> decode(std::string_view s) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
  }
};
template <>
struct PersistCodec<double> {
  static constexpr std::string_view name = "f64";
  static std::string encode(double v);
  static std::optional<double> decode(std::string_view s);
};

template <class T>
concept Persistable = requires(const T& v, std::string_view s) {
  { PersistCodec<T>::name } -> std::convertible_to<std::string_view>;
  { PersistCodec<T>::encode(v) } -> std::convertible_to<std::string>;
  { PersistCodec<T>::decode(s) } -> std::same_as<std::optional<T>>;
};

class Memory {
 public:
  Memory() = default;
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  template <class T>
  std::optional<T> get(Id id) const {
    const std::shared_lock lock(mutex_);
    const auto it = entries_.find(key_of<T>(id));
    if (it == entries_.end()) return std::nullopt;
    return *std::any_cast<T>(&it->second.value);
  }

  template <class T>
  void insert(Id id, T value) {
    const std::unique_lock lock(mutex_);
    const auto it = entries_.find(key_of<T>(id));
    if (it != entries_.end() && !it->second.persisted) {
      // Assigned in place: a value stored every frame does not reallocate its box.
      if (T* held = std::any_cast<T>(&it->second.value)) {
        *held = std::move(value);
        return;
      }
    }
    entries_.insert_or_assign(key_of<T>(id), Entry{std::any(std::move(value)), false});
  }

  template <class T>
  std::optional<T> take(Id id) {
    const std::unique_lock lock(mutex_);
    const auto it = entries_.find(key_of<T>(id));
    if (it == entries_.end()) return std::nullopt;
    std::optional<T> out(std::move(*std::any_cast<T>(&it->second.value)));
    entries_.erase(it);
    return out;
  }

  // The value moved out with its entry kept, for a caller that stores it back with insert()
  // in the same pass: the entry and its box are reused, so the round trip allocates nothing.
  // Until then the entry holds the moved-from value.
  template <class T>
  std::optional<T> borrow(Id id) {
    const std::unique_lock lock(mutex_);
    const auto it = entries_.find(key_of<T>(id));
    if (it == entries_.end()) return std::nullopt;
    T* held = std::any_cast<T>(&it->second.value);
    if (held == nullptr) return std::nullopt;
    return std::optional<T>(std::move(*held));
  }

  template <class T>
  void remove(Id id) {
    const std::unique_lock lock(mutex_);
    entries_.erase(key_of<T>(id));
  }

  // Under one exclusive lock: fn(T& value) on the entry, or on `absent` when there is none;
  // the value is stored afterwards and fn's result returned. fn must not call the context.
  template <class T, class Fn>
  auto update(Id id, T absent, Fn&& fn) {
    const std::unique_lock lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(key_of<T>(id));
    if (inserted) it->second.value = std::any(std::move(absent));
    return fn(*std::any_cast<T>(&it->second.value));
  }

  // Under the shared lock: fn(const T*) on the held value in place, or on null when there is
  // none, and fn's result returned; nothing is copied (a record holding a list is read
  // every frame). fn must not call the context.
  template <class T, class Fn>
  auto read(Id id, Fn&& fn) const {
    const std::shared_lock lock(mutex_);
    const auto it = entries_.find(key_of<T>(id));
    return fn(it == entries_.end() ? static_cast<const T*>(nullptr) : std::any_cast<T>(&it->second.value));
  }

  template <Persistable T>
  std::optional<T> get_persisted(Id id) {
    const std::unique_lock lock(mutex_);
    if (const auto it = entries_.find(key_of<T>(id)); it != entries_.end())
      return *std::any_cast<T>(&it->second.value);
    const auto raw = restored_.find(RawKey{id.value, std::string(PersistCodec<T>::name)});
    if (raw == restored_.end()) return std::nullopt;
    std::optional<T> decoded = PersistCodec<T>::decode(raw->second);
    if (!decoded) return std::nullopt;  // kept undecoded, and saved again as it came
    entries_.insert_or_assign(key_of<T>(id), Entry{std::any(*decoded), true, PersistCodec<T>::name,
                                                        &encode_any<T>});
    restored_.erase(raw);
    return decoded;
  }

  template <Persistable T>
  void insert_persisted(Id id, T value) {
    const std::unique_lock lock(mutex_);
    restored_.erase(RawKey{id.value, std::string(PersistCodec<T>::name)});
    entries_.insert_or_assign(key_of<T>(id),
                              Entry{std::any(std::move(value)), true, PersistCodec<T>::name, &encode_any<T>});
  }

  // A temporary and a persisted value under one exclusive lock, so no reader sees one of the
  // pair without the other.
  template <class T, Persistable P>
  void insert_with_persisted(Id temporary_id, T temporary, Id persisted_id, P persisted) {
    const std::unique_lock lock(mutex_);
    restored_.erase(RawKey{persisted_id.value, std::string(PersistCodec<P>::name)});
    entries_.insert_or_assign(key_of<P>(persisted_id),
                              Entry{std::any(std::move(persisted)), true, PersistCodec<P>::name, &encode_any<P>});
    entries_.insert_or_assign(key_of<T>(temporary_id), Entry{std::any(std::move(temporary)), false});
  }

  // Writes every persisted entry (and restored ones not yet read) under kMemoryStoreKey.
  std::expected<void, UiError> save(PersistStore& store) const;
  // Replaces the restored entries with what the store holds; an absent key restores nothing.
  std::expected<void, UiError> load(const PersistStore& store);

  // Removes every temporary and persisted entry.
  void clear();

  // The context's lock; input queries and focus operations take it too.
  std::shared_mutex& lock() const { return mutex_; }

 private:
  struct Key {
    Id id;
    std::type_index type;
    std::size_t type_hash = 0;  // the type's hash_code, worked out once per type (it hashes the name)
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return static_cast<std::size_t>(k.id.value ^ (k.type_hash * 0x9E3779B97F4A7C15ull));
    }
  };
  template <class T>
  static Key key_of(Id id) {
    static const std::size_t hash = typeid(T).hash_code();
    return Key{id, typeid(T), hash};
  }
  using Encoder = std::string (*)(const std::any&);
  struct Entry {
    std::any value;
    bool persisted = false;
    std::string_view type_name{};
    Encoder encode = nullptr;
  };
  struct RawKey {
    std::uint64_t id;
    std::string type_name;
    auto operator<=>(const RawKey&) const = default;
  };

  template <class T>
  static std::string encode_any(const std::any& v) {
    return PersistCodec<T>::encode(*std::any_cast<T>(&v));
  }

  std::string encode_all() const;  // caller holds the lock

  mutable std::shared_mutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::map<RawKey, std::string> restored_;
};

}  // namespace ui_core
