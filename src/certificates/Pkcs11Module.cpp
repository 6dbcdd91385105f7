/*
 * Keeps one shared instance per PKCS#11 library file, with reference counting. Acquire either
 * shares the registry entry for that path or builds a new one: it loads the library through
 * libp11, enumerates the slots once and fetches the library's own function list. The last
 * shared_ptr to go deletes the module under the registry lock. The raw-function helpers
 * (TokenUsable, ReadDataObject, WriteDataObject) each open a short session of their own beside
 * libp11's, so they never disturb its sessions or login. Claim and Release track the slots in use,
 * so Refresh can refuse to re-enumerate under them.
 */
#include "certificates/Pkcs11Module.h"

#include <cstdlib>
#include <map>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "certificates/CertDevice.h"
#include "certificates/CmsText.h"
#include "certificates/TokenStore.h"
#include "core/Paths.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Modules by library path, with the number of holders. Loading and unloading both happen
// under this lock, so a module is never initialised again before its previous
// finalisation has finished.
struct Registry {
  // Guards both the map and every load and unload, so they are serialised across the process.
  std::mutex mutex;
  // Maps the normalised UTF-8 library path to the module and the number of shared_ptr holders; an
  // entry is added only once loading has fully succeeded.
  std::map<std::string, std::pair<Pkcs11Module*, int>> modules;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

void SetProcessVariable(const char* name, const fs::path& value) {
#if defined(_WIN32)
  _wputenv_s(std::wstring(name, name + std::char_traits<char>::length(name)).c_str(), value.wstring().c_str());
#else
  // The final 1 overwrites any value already set, so the configuration chosen here wins over one
  // inherited from the parent process.
  setenv(name, value.c_str(), 1);
#endif
}

void* OpenLibrary(const fs::path& library) {
#if defined(_WIN32)
  return LoadLibraryW(library.wstring().c_str());
#else
  // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than at a later
  // call; RTLD_LOCAL keeps its symbols out of the global namespace.
  return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* LibrarySymbol(void* handle, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

void CloseLibrary(void* handle) {
  if (!handle) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

}  // namespace

std::string TokenLabelOf(const PKCS11_SLOT& slot) {
  if (!slot.token || !slot.token->label) return {};
  std::string label = slot.token->label;
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label;
}

std::shared_ptr<Pkcs11Module> Pkcs11Module::Acquire(const fs::path& library, const fs::path& softhsmConfig,
                                                    std::string& detail) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  std::error_code ec;
  // The configuration counts only for a SoftHSM library and an existing regular file; otherwise it
  // is the empty path, which is also what a module loaded without one stores.
  const fs::path config = IsSoftHsmModule(library) && !softhsmConfig.empty() && fs::is_regular_file(softhsmConfig, ec)
                              ? softhsmConfig
                              : fs::path();
  const std::string key = Utf8(library.lexically_normal());

  // The deleter for every handed-out shared_ptr: it decrements the holder count and deletes (and
  // so finalises) the module only when the count reaches zero, still under the registry lock.
  auto release = [](Pkcs11Module* module) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.modules.find(Utf8(module->library_.lexically_normal()));
    if (it != registry.modules.end() && --it->second.second > 0) return;
    if (it != registry.modules.end()) registry.modules.erase(it);
    delete module;
  };

  if (auto it = registry.modules.find(key); it != registry.modules.end()) {
    Pkcs11Module* module = it->second.first;
    // One process-wide SOFTHSM2_CONF cannot serve two configurations at once, so a second caller
    // with a different one is refused rather than given the wrong tokens.
    if (module->config_ != config) {
      detail = "PKCS#11 模块已按另一 SoftHSM 配置加载：" + Utf8(module->config_);
      return nullptr;
    }
    ++it->second.second;
    return std::shared_ptr<Pkcs11Module>(module, release);
  }

  if (!fs::is_regular_file(library, ec)) {
    detail = "找不到 PKCS#11 模块：" + Utf8(library);
    return nullptr;
  }
  // SoftHSM reads its configuration when the module is initialised, from the process
  // environment only.
  if (!config.empty()) {
    SetProcessVariable("SOFTHSM2_CONF", config);
    // Before SoftHSM reads our tokens: one a killed program left unreadable is put right.
    RepairDemoTokens(config.parent_path());
  }

  // From here any early return lets the unique_ptr delete the half-built module, and its
  // destructor undoes whatever was done so far.
  std::unique_ptr<Pkcs11Module> module(new Pkcs11Module());
  module->library_ = library;
  module->config_ = config;
  module->ctx_ = PKCS11_CTX_new();
  if (!module->ctx_ || PKCS11_CTX_load(module->ctx_, Utf8(library).c_str()) != 0) {
    detail = "加载 PKCS#11 模块失败：" + Utf8(library) + " " + TakeOpenSslError();
    if (module->ctx_) PKCS11_CTX_free(module->ctx_);
    module->ctx_ = nullptr;
    return nullptr;
  }
  // Set right after a successful load so the destructor knows to unload on any later failure.
  module->loaded_ = true;
  if (PKCS11_enumerate_slots(module->ctx_, &module->slots_, &module->count_) != 0) {
    detail = "读取 PKCS#11 槽位失败 " + TakeOpenSslError();
    return nullptr;
  }
  // A separate reference to the same library supplies C_GetFunctionList for the raw calls libp11
  // does not wrap.
  module->handle_ = OpenLibrary(library);
  if (auto get = reinterpret_cast<CK_C_GetFunctionList>(LibrarySymbol(module->handle_, "C_GetFunctionList"))) {
    CK_FUNCTION_LIST* functions = nullptr;
    if (get(&functions) == CKR_OK) module->functions_ = functions;
  }
  if (!module->functions_) {
    detail = "PKCS#11 模块没有函数表：" + Utf8(library);
    return nullptr;
  }
  // Ownership passes to the registry entry with one holder; the shared_ptr's deleter takes it from
  // there.
  Pkcs11Module* raw = module.release();
  registry.modules[key] = {raw, 1};
  return std::shared_ptr<Pkcs11Module>(raw, release);
}

Pkcs11Module::~Pkcs11Module() {
  // Slots are released before the context is unloaded, because releasing them needs the context.
  if (slots_) PKCS11_release_all_slots(ctx_, slots_, count_);
  if (ctx_) {
    if (loaded_) PKCS11_CTX_unload(ctx_);
    PKCS11_CTX_free(ctx_);
  }
  CloseLibrary(handle_);
}

PKCS11_SLOT* Pkcs11Module::FindToken(const std::string& label) const {
  for (PKCS11_SLOT& slot : Slots())
    if (slot.token && slot.token->initialized && TokenLabelOf(slot) == label) return &slot;
  return nullptr;
}

bool Pkcs11Module::Refresh(std::string& detail) {
  // Releasing the slot list would close every session on those slots, including a claimed device's
  // login.
  if (!claimed_.empty()) {
    detail = "PKCS#11 模块正被使用，不能重新读取槽位";
    return false;
  }
  if (slots_) PKCS11_release_all_slots(ctx_, slots_, count_);
  // Cleared first, so a failed enumeration leaves an empty list rather than pointers to released
  // slots.
  slots_ = nullptr;
  count_ = 0;
  if (PKCS11_enumerate_slots(ctx_, &slots_, &count_) != 0) {
    detail = "读取 PKCS#11 槽位失败 " + TakeOpenSslError();
    return false;
  }
  return true;
}

// False when the slot is already claimed, since the set holds each pointer once.
bool Pkcs11Module::Claim(PKCS11_SLOT* slot) { return claimed_.insert(slot).second; }
void Pkcs11Module::Release(PKCS11_SLOT* slot) { claimed_.erase(slot); }

bool Pkcs11Module::TokenUsable(PKCS11_SLOT* slot) const {
  if (!slot || !slot->token || !slot->token->initialized || !functions_) return false;
  const CK_SLOT_ID id = PKCS11_get_slotid_from_slot(slot);
  CK_TOKEN_INFO info{};
  if (functions_->C_GetTokenInfo(id, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED)) return false;
  CK_SESSION_HANDLE session = 0;
  // A session is opened and closed at once only to prove that one can open, before libp11 is
  // trusted with the slot.
  if (functions_->C_OpenSession(id, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) return false;
  functions_->C_CloseSession(session);
  return true;
}

namespace {

// A session of our own beside libp11's; closing it leaves theirs (and the login) alone.
class OwnSession {
 public:
  OwnSession(CK_FUNCTION_LIST* functions, PKCS11_SLOT* slot, bool readWrite) : functions_(functions) {
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    if (functions_->C_OpenSession(PKCS11_get_slotid_from_slot(slot), flags, nullptr, nullptr, &handle_) != CKR_OK)
      functions_ = nullptr;
  }
  ~OwnSession() {
    if (functions_) functions_->C_CloseSession(handle_);
  }
  OwnSession(const OwnSession&) = delete;
  OwnSession& operator=(const OwnSession&) = delete;
  bool Open() const { return functions_ != nullptr; }
  CK_SESSION_HANDLE Handle() const { return handle_; }

 private:
  CK_FUNCTION_LIST* functions_;
  CK_SESSION_HANDLE handle_ = 0;
};

}  // namespace

std::string Pkcs11Module::ReadDataObject(PKCS11_SLOT* slot, const std::string& label, std::size_t maxSize) const {
  if (!functions_ || !TokenUsable(slot)) return {};
  OwnSession session(functions_, slot, false);
  if (!session.Open()) return {};
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  std::string name = label;
  // The label is copied because CK_ATTRIBUTE takes a non-const pointer.
  CK_ATTRIBUTE query[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_LABEL, name.data(), name.size()}};
  if (functions_->C_FindObjectsInit(session.Handle(), query, 2) != CKR_OK) return {};
  CK_OBJECT_HANDLE object = 0;
  CK_ULONG found = 0;
  const bool any = functions_->C_FindObjects(session.Handle(), &object, 1, &found) == CKR_OK && found == 1;
  // The search is finalised before the result is checked, so the session never has an active
  // search left open.
  functions_->C_FindObjectsFinal(session.Handle());
  if (!any) return {};
  CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
  // The first call with a null pointer only reports the length, which is checked against maxSize
  // before any memory is allocated.
  if (functions_->C_GetAttributeValue(session.Handle(), object, &value, 1) != CKR_OK ||
      value.ulValueLen == CK_UNAVAILABLE_INFORMATION || value.ulValueLen > maxSize)
    return {};
  std::string bytes(value.ulValueLen, '\0');
  value.pValue = bytes.data();
  if (functions_->C_GetAttributeValue(session.Handle(), object, &value, 1) != CKR_OK) return {};
  bytes.resize(value.ulValueLen);
  return bytes;
}

bool Pkcs11Module::WriteDataObject(PKCS11_SLOT* slot, const std::string& label, const std::string& value,
                                   bool isPrivate) const {
  if (!functions_ || !TokenUsable(slot)) return false;
  OwnSession session(functions_, slot, true);
  if (!session.Open()) return false;
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, priv = isPrivate ? CK_TRUE : CK_FALSE;
  std::string name = label, bytes = value;
  CK_ATTRIBUTE object[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_TOKEN, &yes, sizeof yes},
                           {CKA_PRIVATE, &priv, sizeof priv},
                           {CKA_LABEL, name.data(), name.size()},
                           {CKA_VALUE, bytes.data(), bytes.size()}};
  CK_OBJECT_HANDLE created = 0;
  return functions_->C_CreateObject(session.Handle(), object, 5, &created) == CKR_OK;
}

}  // namespace tbm
