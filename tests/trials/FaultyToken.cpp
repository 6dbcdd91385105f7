// A PKCS#11 module for the fault trials that passes every call on to SoftHSM but behaves like
// a USB key in two ways SoftHSM does not: its PIN locks after a number of wrong tries, and it
// can be pulled out (every call on the token then fails with CKR_DEVICE_REMOVED, as a real
// key's driver answers). The test drives it through the two functions below, found with dlsym.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <atomic>
#include <cstdlib>

namespace {

CK_FUNCTION_LIST* real = nullptr;
CK_FUNCTION_LIST faulty;
std::atomic<bool> pulled{false};
std::atomic<int> lockAfter{-1};  // wrong tries that lock the PIN; negative: never locks
std::atomic<int> triesLeft{-1};

bool LoadReal() {
  if (real) return true;
  const char* path = std::getenv("TBM_FAULTY_TOKEN_MODULE");
  void* library = dlopen(path ? path : "/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
  return get && get(&real) == CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID* slots, CK_ULONG* count) {
  if (present && pulled) {
    *count = 0;
    return CKR_OK;
  }
  return real->C_GetSlotList(present, slots, count);
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  const CK_RV rv = real->C_GetSlotInfo(slot, info);
  if (rv == CKR_OK && pulled) info->flags &= ~static_cast<CK_FLAGS>(CKF_TOKEN_PRESENT);
  return rv;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  if (pulled) return CKR_TOKEN_NOT_PRESENT;
  const CK_RV rv = real->C_GetTokenInfo(slot, info);
  if (rv == CKR_OK && triesLeft == 0) info->flags |= CKF_USER_PIN_LOCKED;
  return rv;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify, CK_SESSION_HANDLE* session) {
  if (pulled) return CKR_TOKEN_NOT_PRESENT;
  return real->C_OpenSession(slot, flags, application, notify, session);
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG length) {
  if (pulled) return CKR_DEVICE_REMOVED;
  if (user == CKU_USER && triesLeft == 0) return CKR_PIN_LOCKED;
  const CK_RV rv = real->C_Login(session, user, pin, length);
  if (user == CKU_USER && triesLeft > 0) {
    if (rv == CKR_PIN_INCORRECT && --triesLeft == 0) return CKR_PIN_LOCKED;
    if (rv == CKR_OK) triesLeft = lockAfter.load();
  }
  return rv;
}

#define TBM_PULLABLE(name, params, args)   \
  CK_RV name params {                      \
    if (pulled) return CKR_DEVICE_REMOVED; \
    return real->C_##name args;            \
  }
TBM_PULLABLE(SignInit, (CK_SESSION_HANDLE s, CK_MECHANISM* m, CK_OBJECT_HANDLE k), (s, m, k))
TBM_PULLABLE(Sign, (CK_SESSION_HANDLE s, CK_BYTE* d, CK_ULONG n, CK_BYTE* o, CK_ULONG* on), (s, d, n, o, on))
TBM_PULLABLE(DecryptInit, (CK_SESSION_HANDLE s, CK_MECHANISM* m, CK_OBJECT_HANDLE k), (s, m, k))
TBM_PULLABLE(Decrypt, (CK_SESSION_HANDLE s, CK_BYTE* d, CK_ULONG n, CK_BYTE* o, CK_ULONG* on), (s, d, n, o, on))
TBM_PULLABLE(FindObjectsInit, (CK_SESSION_HANDLE s, CK_ATTRIBUTE* t, CK_ULONG n), (s, t, n))
TBM_PULLABLE(GetAttributeValue, (CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE* t, CK_ULONG n), (s, o, t, n))
TBM_PULLABLE(GetSessionInfo, (CK_SESSION_HANDLE s, CK_SESSION_INFO* i), (s, i))
#undef TBM_PULLABLE

}  // namespace

extern "C" {

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  if (!LoadReal()) return CKR_GENERAL_ERROR;
  faulty = *real;
  faulty.C_GetSlotList = GetSlotList;
  faulty.C_GetSlotInfo = GetSlotInfo;
  faulty.C_GetTokenInfo = GetTokenInfo;
  faulty.C_OpenSession = OpenSession;
  faulty.C_Login = Login;
  faulty.C_SignInit = SignInit;
  faulty.C_Sign = Sign;
  faulty.C_DecryptInit = DecryptInit;
  faulty.C_Decrypt = Decrypt;
  faulty.C_FindObjectsInit = FindObjectsInit;
  faulty.C_GetAttributeValue = GetAttributeValue;
  faulty.C_GetSessionInfo = GetSessionInfo;
  *list = &faulty;
  return CKR_OK;
}

// The token is pulled out (true) or put back (false).
__attribute__((visibility("default"))) void FaultyTokenPull(bool out) { pulled = out; }

// The PIN locks after this many wrong tries in a row (a correct PIN starts the count again);
// a negative number never locks.
__attribute__((visibility("default"))) void FaultyTokenLockAfter(int tries) {
  lockAfter = tries;
  triesLeft = tries;
}
}
