// The per-user registry with Windows' semantics, kept in memory: the root
// HKEY_CURRENT_USER, keys named case-insensitively along backslashed paths
// (missing keys on the way are made by RegCreateKeyExW), values of any type
// kept as the bytes the caller gave, and handles that keep naming a key after
// it was deleted (every use then gives ERROR_KEY_DELETED). The calls return
// their error code and leave the thread's last error alone; so does a fault
// injected into them.
//
// Rights: a handle carries the access it was opened with; setting and
// deleting values needs KEY_SET_VALUE, reading them KEY_QUERY_VALUE. Making,
// opening and deleting keys is not checked against the handle's rights.
//
// So that one registry serves several processes in turn (an installer, then
// an uninstaller), it can be kept in a host file (W32UseRegistryFile): read
// when the setting is made and written again after every change, as text:
//
//   W32LAYER REGISTRY 1
//   key "HKEY_CURRENT_USER\Software\Vendor"
//   value "DisplayName" REG_SZ "Brevmark for Maxwell Render"
//   value "NoModify" REG_DWORD 1
//   value "Unusual" 3 hex "00ff"
//
// Each key has a line of its own, parents first; its values follow it. A
// REG_SZ or REG_EXPAND_SZ value whose bytes end in one terminator is written
// as its text without the terminator, a 4-byte REG_DWORD as a decimal number,
// anything else as its type's number and its bytes in hex. In quotes, text is
// UTF-8; "%XXXX" stands for one UTF-16 unit and is used for '%', '"', control
// characters and surrogates.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>

#include "w32internal.h"

namespace {

struct Value {
  std::u16string name;
  DWORD type;
  std::string data;
};

struct Key {
  std::u16string name;
  Key* parent;  // nullptr for the root and for a deleted key
  std::vector<std::shared_ptr<Key>> subkeys;
  std::vector<Value> values;
  bool deleted;
};

struct OpenKey {
  std::shared_ptr<Key> key;  // empty: a free slot
  REGSAM access;
};

const char16_t rootName[] = u"HKEY_CURRENT_USER";
const char fileHeader[] = "W32LAYER REGISTRY 1";
// Key handles: multiples of four from here, apart from the kernel's handles.
const uintptr_t firstKeyHandle = 0x40000000;
const REGSAM allAccess = KEY_ALL_ACCESS;

std::recursive_mutex registryLock;
std::shared_ptr<Key> root;
std::vector<OpenKey> openKeys;
std::string registryFile;  // empty: kept in memory only

std::shared_ptr<Key> NewKey(const std::u16string& name, Key* parent) {
  std::shared_ptr<Key> key = std::make_shared<Key>();
  key->name = name;
  key->parent = parent;
  key->deleted = false;
  return key;
}

Key* Root() {
  if (!root) root = NewKey(rootName, nullptr);
  return root.get();
}

bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (W32UpperCase(a[i]) != W32UpperCase(b[i])) return false;
  return true;
}

std::shared_ptr<Key> Subkey(Key* key, const std::u16string& name) {
  for (const std::shared_ptr<Key>& subkey : key->subkeys)
    if (SameName(subkey->name, name)) return subkey;
  return nullptr;
}

Value* FindValue(Key* key, const std::u16string& name) {
  for (Value& value : key->values)
    if (SameName(value.name, name)) return &value;
  return nullptr;
}

// A key and everything under it: out of the tree, and every handle to any of
// them names a deleted key from now on.
void MarkDeleted(Key* key) {
  for (const std::shared_ptr<Key>& subkey : key->subkeys) MarkDeleted(subkey.get());
  key->subkeys.clear();
  key->values.clear();
  key->parent = nullptr;
  key->deleted = true;
}

void Detach(Key* key) {
  Key* parent = key->parent;
  if (!parent) return;
  for (size_t i = 0; i < parent->subkeys.size(); ++i) {
    if (parent->subkeys[i].get() != key) continue;
    std::shared_ptr<Key> keep = parent->subkeys[i];  // alive while it is marked
    parent->subkeys.erase(parent->subkeys.begin() + static_cast<ptrdiff_t>(i));
    MarkDeleted(keep.get());
    return;
  }
}

// ---- the text of the registry file

std::string Quoted(const std::u16string& text) {
  std::string out = "\"";
  for (char16_t c : text) {
    if (c == u'%' || c == u'"' || c < 0x20 || c == 0x7F || (c >= 0xD800 && c < 0xE000)) {
      char escape[8];
      snprintf(escape, sizeof escape, "%%%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += W32Utf8(std::u16string(1, c));
    }
  }
  return out + "\"";
}

std::u16string TextOfData(const std::string& data) {
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                         static_cast<unsigned char>(data[i + 1]) << 8));
  return text;
}

std::string DataOfText(const std::u16string& text) {
  std::string data;
  for (char16_t c : text) {
    data.push_back(static_cast<char>(c & 0xFF));
    data.push_back(static_cast<char>(c >> 8));
  }
  return data;
}

bool EndsInOneTerminator(const std::string& data) {
  size_t n = data.size();
  return n >= 2 && n % 2 == 0 && data[n - 1] == 0 && data[n - 2] == 0 &&
         (n < 4 || data[n - 3] != 0 || data[n - 4] != 0);
}

void WriteKey(const Key* key, const std::u16string& path, std::string* out) {
  *out += "key " + Quoted(path) + "\n";
  for (const Value& value : key->values) {
    *out += "value " + Quoted(value.name) + " ";
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && EndsInOneTerminator(value.data)) {
      std::u16string text = TextOfData(value.data);
      text.pop_back();
      *out += std::string(value.type == REG_SZ ? "REG_SZ " : "REG_EXPAND_SZ ") + Quoted(text);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
      uint32_t number;
      memcpy(&number, value.data.data(), 4);
      *out += "REG_DWORD " + std::to_string(number);
    } else {
      *out += std::to_string(value.type) + " hex \"";
      for (unsigned char byte : value.data) {
        char pair[4];
        snprintf(pair, sizeof pair, "%02x", byte);
        *out += pair;
      }
      *out += "\"";
    }
    *out += "\n";
  }
  for (const std::shared_ptr<Key>& subkey : key->subkeys)
    WriteKey(subkey.get(), path + u"\\" + subkey->name, out);
}

std::string TextOfRegistry() {
  std::string out = std::string(fileHeader) + "\n";
  WriteKey(Root(), rootName, &out);
  return out;
}

// The words and quoted texts of one line; false when a quote is left open or
// an escape is not four hex digits.
bool Tokens(const std::string& line, std::vector<std::u16string>* tokens) {
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    if (line[at] != '"') {
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      tokens->push_back(W32Utf16(line.substr(at, end - at)));
      at = end;
      continue;
    }
    std::u16string text;
    std::string run;
    ++at;
    while (true) {
      if (at >= line.size()) return false;
      char c = line[at];
      if (c == '"' || c == '%') {
        text += W32Utf16(run);
        run.clear();
      }
      if (c == '"') break;
      if (c == '%') {
        if (at + 5 > line.size()) return false;
        std::string hex = line.substr(at + 1, 4);
        char* end = nullptr;
        unsigned long unit = strtoul(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 4) return false;
        text.push_back(static_cast<char16_t>(unit));
        at += 5;
        continue;
      }
      run.push_back(c);
      ++at;
    }
    tokens->push_back(u"\"" + text);  // a leading quote tells a quoted text from a word
    at += 1;
  }
  return true;
}

bool Quote(const std::u16string& token, std::u16string* text) {
  if (token.empty() || token[0] != u'"') return false;
  *text = token.substr(1);
  return true;
}

bool Number(const std::u16string& token, unsigned long long limit, unsigned long long* number) {
  std::string digits = W32Utf8(token);
  if (digits.empty() || digits.size() > 20) return false;
  char* end = nullptr;
  *number = strtoull(digits.c_str(), &end, 10);
  return *end == 0 && digits[0] >= '0' && digits[0] <= '9' && *number <= limit;
}

bool HexBytes(const std::u16string& hex, std::string* data) {
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    std::string pair = W32Utf8(hex.substr(i, 2));
    char* end = nullptr;
    unsigned long byte = strtoul(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    data->push_back(static_cast<char>(byte));
  }
  return true;
}

// A registry from its text; nullptr when the text is not one.
std::shared_ptr<Key> RegistryOfText(const std::string& text) {
  std::shared_ptr<Key> parsed = NewKey(rootName, nullptr);
  Key* current = nullptr;
  size_t at = 0;
  bool headerSeen = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!headerSeen) {
      if (line != fileHeader) return nullptr;
      headerSeen = true;
      continue;
    }
    std::vector<std::u16string> tokens;
    if (!Tokens(line, &tokens) || tokens.size() < 2) return nullptr;
    std::u16string path, name;
    if (tokens[0] == u"key" && tokens.size() == 2 && Quote(tokens[1], &path)) {
      std::vector<std::u16string> names;
      size_t start = 0;
      while (start <= path.size()) {
        size_t slash = path.find(u'\\', start);
        if (slash == std::u16string::npos) slash = path.size();
        names.push_back(path.substr(start, slash - start));
        start = slash + 1;
      }
      if (!SameName(names[0], rootName)) return nullptr;
      current = parsed.get();
      for (size_t i = 1; i < names.size(); ++i) {
        if (names[i].empty()) return nullptr;
        std::shared_ptr<Key> next = Subkey(current, names[i]);
        if (!next) {
          next = NewKey(names[i], current);
          current->subkeys.push_back(next);
        }
        current = next.get();
      }
      continue;
    }
    if (tokens[0] != u"value" || !current || tokens.size() < 3 || !Quote(tokens[1], &name) ||
        FindValue(current, name))
      return nullptr;
    Value value{name, REG_NONE, std::string()};
    std::u16string data;
    unsigned long long number = 0;
    if ((tokens[2] == u"REG_SZ" || tokens[2] == u"REG_EXPAND_SZ") && tokens.size() == 4 &&
        Quote(tokens[3], &data)) {
      value.type = tokens[2] == u"REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
      value.data = DataOfText(data + u'\0');
    } else if (tokens[2] == u"REG_DWORD" && tokens.size() == 4 && Number(tokens[3], 0xFFFFFFFFu, &number)) {
      uint32_t dword = static_cast<uint32_t>(number);
      value.type = REG_DWORD;
      value.data.assign(reinterpret_cast<const char*>(&dword), 4);
    } else if (tokens.size() == 5 && Number(tokens[2], 0xFFFFFFFFu, &number) && tokens[3] == u"hex" &&
               Quote(tokens[4], &data) && HexBytes(data, &value.data)) {
      value.type = static_cast<DWORD>(number);
    } else {
      return nullptr;
    }
    current->values.push_back(value);
  }
  return headerSeen ? parsed : nullptr;
}

// After every change: the file, when there is one, is replaced as a whole.
void Changed() {
  if (registryFile.empty()) return;
  std::string text = TextOfRegistry();
  std::string temporary = registryFile + ".new";
  FILE* file = fopen(temporary.c_str(), "wb");
  bool written = file && fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file && fclose(file) != 0) written = false;
  if (!written || rename(temporary.c_str(), registryFile.c_str()) != 0)
    fprintf(stderr, "w32layer: cannot save the registry to %s\n", registryFile.c_str());
}

void Replace(const std::shared_ptr<Key>& replacement) {
  if (root) MarkDeleted(root.get());
  root = replacement;
}

void ResetRegistry() {
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  Replace(nullptr);
  openKeys.clear();
  registryFile.clear();
}

const int resetRegistered = W32OnReset(ResetRegistry);

// ---- handles and paths

HKEY NewKeyHandle(const std::shared_ptr<Key>& key, REGSAM access) {
  size_t index = 0;
  while (index < openKeys.size() && openKeys[index].key) ++index;
  if (index == openKeys.size()) openKeys.push_back(OpenKey());
  openKeys[index] = OpenKey{key, access};
  return reinterpret_cast<HKEY>(firstKeyHandle + index * 4);
}

OpenKey* LookupKeyHandle(HKEY handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value < firstKeyHandle || value % 4) return nullptr;
  size_t index = (value - firstKeyHandle) / 4;
  return index < openKeys.size() && openKeys[index].key ? &openKeys[index] : nullptr;
}

// The key that a handle names, with its rights: the predefined root has them
// all.
LSTATUS Resolve(HKEY handle, REGSAM needed, std::shared_ptr<Key>* key) {
  REGSAM access = allAccess;
  if (handle == HKEY_CURRENT_USER) {
    Root();
    *key = root;
  } else if (OpenKey* open = LookupKeyHandle(handle)) {
    *key = open->key;
    access = open->access;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  if ((*key)->deleted) return ERROR_KEY_DELETED;
  if ((access & needed) != needed) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// GENERIC_* rights as a key's rights; MAXIMUM_ALLOWED as all of them.
REGSAM KeyRights(REGSAM desired) {
  REGSAM rights = desired & allAccess;
  if (desired & GENERIC_READ) rights |= KEY_READ;
  if (desired & GENERIC_WRITE) rights |= KEY_WRITE;
  if (desired & (0x10000000u | 0x02000000u)) rights |= allAccess;  // GENERIC_ALL, MAXIMUM_ALLOWED
  return rights;
}

// The names of a subkey path; a path may end in backslashes but may not begin
// with one.
LSTATUS SplitPath(LPCWSTR path, std::vector<std::u16string>* names) {
  std::u16string text = W32Text(path);
  if (!text.empty() && text[0] == u'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < text.size()) {
    size_t slash = text.find(u'\\', start);
    if (slash == std::u16string::npos) slash = text.size();
    if (slash > start) names->push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return ERROR_SUCCESS;
}

LSTATUS Walk(std::shared_ptr<Key> from, const std::vector<std::u16string>& names, std::shared_ptr<Key>* key) {
  for (const std::u16string& name : names) {
    from = Subkey(from.get(), name);
    if (!from) return ERROR_FILE_NOT_FOUND;
  }
  *key = from;
  return ERROR_SUCCESS;
}

// ---- the calls

LSTATUS RegCreateKeyExWImpl(HKEY parent, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM desired,
                            LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!subKey || !result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  std::shared_ptr<Key> key;
  LSTATUS status = Resolve(parent, 0, &key);
  std::vector<std::u16string> names;
  if (status == ERROR_SUCCESS) status = SplitPath(subKey, &names);
  if (status != ERROR_SUCCESS) return status;
  bool created = false;
  for (const std::u16string& name : names) {
    std::shared_ptr<Key> next = Subkey(key.get(), name);
    created = !next;
    if (created) {
      next = NewKey(name, key.get());
      key->subkeys.push_back(next);
    }
    key = next;
  }
  *result = NewKeyHandle(key, KeyRights(desired));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  if (created) Changed();
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExWImpl(HKEY parent, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  std::shared_ptr<Key> key;
  LSTATUS status = Resolve(parent, 0, &key);
  std::vector<std::u16string> names;
  if (status == ERROR_SUCCESS) status = SplitPath(subKey, &names);
  if (status == ERROR_SUCCESS) status = Walk(key, names, &key);
  if (status != ERROR_SUCCESS) return status;
  *result = NewKeyHandle(key, KeyRights(desired));
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExWImpl(HKEY handle, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD bytes) {
  if (reserved || (!data && bytes)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  std::shared_ptr<Key> key;
  LSTATUS status = Resolve(handle, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  std::string stored(reinterpret_cast<const char*>(data), data ? bytes : 0);
  if (Value* value = FindValue(key.get(), W32Text(name))) {
    value->type = type;  // the name keeps the letter case it was made with
    value->data = stored;
  } else {
    key->values.push_back(Value{W32Text(name), type, stored});
  }
  Changed();
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExWImpl(HKEY handle, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD bytes) {
  if (reserved || (data && !bytes)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  std::shared_ptr<Key> key;
  LSTATUS status = Resolve(handle, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  const Value* value = FindValue(key.get(), W32Text(name));
  if (!value) return ERROR_FILE_NOT_FOUND;
  if (type) *type = value->type;
  DWORD size = static_cast<DWORD>(value->data.size());
  if (data && *bytes < size) {
    *bytes = size;
    return ERROR_MORE_DATA;
  }
  if (data) memcpy(data, value->data.data(), size);
  if (bytes) *bytes = size;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueWImpl(HKEY handle, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  std::shared_ptr<Key> key;
  LSTATUS status = Resolve(handle, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  for (size_t i = 0; i < key->values.size(); ++i) {
    if (!SameName(key->values[i].name, W32Text(name))) continue;
    key->values.erase(key->values.begin() + static_cast<ptrdiff_t>(i));
    Changed();
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

// The key that (handle, subKey) names, an empty path naming the handle's own.
LSTATUS Named(HKEY handle, LPCWSTR subKey, std::shared_ptr<Key>* key) {
  LSTATUS status = Resolve(handle, 0, key);
  std::vector<std::u16string> names;
  if (status == ERROR_SUCCESS) status = SplitPath(subKey, &names);
  if (status == ERROR_SUCCESS) status = Walk(*key, names, key);
  return status;
}

// Only a key without subkeys goes; the root never does.
LSTATUS RegDeleteKeyWImpl(HKEY handle, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  std::shared_ptr<Key> key;
  LSTATUS status = Named(handle, subKey, &key);
  if (status != ERROR_SUCCESS) return status;
  if (!key->parent || !key->subkeys.empty()) return ERROR_ACCESS_DENIED;
  Detach(key.get());
  Changed();
  return ERROR_SUCCESS;
}

// With a subkey, that key and everything under it; without one (NULL), the
// subkeys and values of the handle's key, which itself stays.
LSTATUS RegDeleteTreeWImpl(HKEY handle, LPCWSTR subKey) {
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  std::shared_ptr<Key> key;
  LSTATUS status = Named(handle, subKey, &key);
  if (status != ERROR_SUCCESS) return status;
  if (subKey && key->parent) {
    Detach(key.get());
  } else {
    for (const std::shared_ptr<Key>& subkey : key->subkeys) MarkDeleted(subkey.get());
    key->subkeys.clear();
    key->values.clear();
  }
  Changed();
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKeyImpl(HKEY handle) {
  if (handle == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  OpenKey* open = LookupKeyHandle(handle);
  if (!open) return ERROR_INVALID_HANDLE;
  *open = OpenKey();
  return ERROR_SUCCESS;
}

// The call gate for calls that return their error instead of setting the
// thread's: an injected fault is returned as the call's result.
template <class... A>
LSTATUS Invoke(const char* name, LSTATUS (*impl)(A...), A... args) {
  size_t index = W32BeginCall(name, std::vector<std::string>{W32Format(args)...});
  DWORD error = 0;
  if (W32ShouldFail(name, &error)) {
    W32EndCall(index, W32Format(static_cast<LSTATUS>(error)), true);
    return static_cast<LSTATUS>(error);
  }
  if (void* swapped = W32Swapped(name)) impl = reinterpret_cast<LSTATUS (*)(A...)>(swapped);
  LSTATUS result = impl(args...);
  W32EndCall(index, W32Format(result), false);
  return result;
}

}  // namespace

LSTATUS WINAPI RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                               REGSAM desired, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                               LPDWORD disposition) {
  return Invoke("RegCreateKeyExW", RegCreateKeyExWImpl, parent, subKey, reserved, keyClass, options, desired,
                static_cast<LPSECURITY_ATTRIBUTES>(security), result, disposition);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  return Invoke("RegOpenKeyExW", RegOpenKeyExWImpl, parent, subKey, options, desired, result);
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD bytes) {
  return Invoke("RegSetValueExW", RegSetValueExWImpl, key, name, reserved, type, data, bytes);
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD bytes) {
  return Invoke("RegQueryValueExW", RegQueryValueExWImpl, key, name, reserved, type, data, bytes);
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR name) {
  return Invoke("RegDeleteValueW", RegDeleteValueWImpl, key, name);
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  return Invoke("RegDeleteKeyW", RegDeleteKeyWImpl, key, subKey);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return Invoke("RegDeleteTreeW", RegDeleteTreeWImpl, key, subKey);
}

LSTATUS WINAPI RegCloseKey(HKEY key) { return Invoke("RegCloseKey", RegCloseKeyImpl, key); }

// ---- the layer's control of the registry

void W32ClearRegistry() {
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  Replace(nullptr);
  Changed();
}

std::string W32RegistryText() {
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  return TextOfRegistry();
}

bool W32SetRegistryText(const std::string& text) {
  std::shared_ptr<Key> parsed = RegistryOfText(text);
  if (!parsed) return false;
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  Replace(parsed);
  Changed();
  return true;
}

bool W32UseRegistryFile(const std::string& hostFile) {
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  if (!hostFile.empty()) {
    if (FILE* file = fopen(hostFile.c_str(), "rb")) {
      std::string text;
      char buffer[4096];
      size_t got;
      while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
      bool failed = ferror(file) != 0;
      fclose(file);
      std::shared_ptr<Key> parsed = failed ? nullptr : RegistryOfText(text);
      if (!parsed) return false;
      Replace(parsed);
    }
  }
  registryFile = hostFile;
  return true;
}
