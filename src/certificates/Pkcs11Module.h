#pragma once
// One loaded PKCS#11 module, shared by everything in the process that uses it.
//
// A module is initialised once per process: a second libp11 context on the same library
// would finalise it under the first one's feet when unloaded, and releasing one slot list
// closes every session of those slots. So a module, with the one slot list enumerated when
// it loaded, is shared; it unloads when its last user lets go, and a later load (a key
// inserted meanwhile, another SoftHSM configuration) starts afresh.
#include <libp11.h>
#include <p11-kit/pkcs11.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

namespace tbm {

class Pkcs11Module {
 public:
  // The loaded module for this library file, loading it when nobody holds it. With a SoftHSM
  // library and an existing softhsmConfig, SOFTHSM2_CONF is set for the process first. A
  // module already loaded with another configuration cannot be shared: nothing is returned.
  static std::shared_ptr<Pkcs11Module> Acquire(const std::filesystem::path& library,
                                               const std::filesystem::path& softhsmConfig, std::string& detail);
  ~Pkcs11Module();
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;

  // Serialises calls into libp11 for this module; take it around every PKCS11_* call.
  std::mutex& Mutex() { return mutex_; }
  PKCS11_CTX* Context() const { return ctx_; }
  std::span<PKCS11_SLOT> Slots() const { return {slots_, count_}; }

  // A slot whose token is present and initialised, by label; nullptr when there is none.
  PKCS11_SLOT* FindToken(const std::string& label) const;
  // Enumerates the slots again (after a token was initialised). Only while no slot is
  // claimed: slot pointers handed out before become invalid. Caller holds Mutex().
  bool Refresh(std::string& detail);

  // A device claims the slot it logged in on, so nobody else logs out of it or re-enumerates
  // the slots under it. Caller holds Mutex().
  bool Claim(PKCS11_SLOT* slot);
  void Release(PKCS11_SLOT* slot);

  // True when the slot's token is present and initialised and a session opens. libp11 0.4.12
  // waits forever when it cannot open a session (an uninitialised or removed token), so
  // this is asked before libp11 is given the slot. Caller holds Mutex().
  bool TokenUsable(PKCS11_SLOT* slot) const;

  // The value of the slot's first data object (CKO_DATA) with this label, in a session of its
  // own (a private object is seen once the token is logged in); empty when there is none or
  // it is larger than maxSize. Caller holds Mutex().
  std::string ReadDataObject(PKCS11_SLOT* slot, const std::string& label, std::size_t maxSize) const;
  // Stores a data object on the token, in a read-write session of its own; the token must be
  // logged in when the object is private. False when the token refuses. Caller holds Mutex().
  bool WriteDataObject(PKCS11_SLOT* slot, const std::string& label, const std::string& value, bool isPrivate) const;

  // The module's own function list, for the few calls libp11 does not offer.
  CK_FUNCTION_LIST* Functions() const { return functions_; }
  const std::filesystem::path& Library() const { return library_; }
  // The SoftHSM configuration the module was loaded with; empty when none was set.
  const std::filesystem::path& Config() const { return config_; }

 private:
  Pkcs11Module() = default;

  std::filesystem::path library_;
  std::filesystem::path config_;
  PKCS11_CTX* ctx_ = nullptr;
  bool loaded_ = false;
  PKCS11_SLOT* slots_ = nullptr;
  unsigned int count_ = 0;
  void* handle_ = nullptr;  // our own reference to the library, for its function list
  CK_FUNCTION_LIST* functions_ = nullptr;
  std::set<PKCS11_SLOT*> claimed_;
  mutable std::mutex mutex_;
};

// The PKCS#11 label as the token reports it, without the padding blanks.
std::string TokenLabelOf(const PKCS11_SLOT& slot);

}  // namespace tbm
