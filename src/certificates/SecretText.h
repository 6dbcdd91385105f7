#pragma once
#include <openssl/crypto.h>

#include <string>

namespace tbm {

// A PIN held in memory while the key is open. It is wiped when replaced or dropped, and it
// has no way out but c_str(): it is never formatted, logged or written.
class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(); }

  // Takes the text and wipes the source, so the answer of a PIN dialog does not linger.
  void Take(std::string& source) {
    Wipe();
    value_.reserve(source.size() + 1);  // one buffer, no reallocation leaving copies behind
    value_.assign(source);
    WipeString(source);
  }
  bool Empty() const { return value_.empty(); }
  const char* c_str() const { return value_.c_str(); }
  void Wipe() { WipeString(value_); }

  static void WipeString(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
  }

 private:
  std::string value_;
};

}  // namespace tbm
