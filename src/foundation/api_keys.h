// API keys at rest: "enc:v1:" + Base64(nonce 12 | AES-256-GCM ciphertext | tag 16)
// under a 32-byte master key kept in the credential store (service
// "Lumenhold", account "data-encryption-key"), created on first need.
//
// Stores pass every key through encrypt_api_key just before a write and
// decrypt_api_key just after a read; in memory keys are plain. Neither ever
// fails: a key that cannot be decrypted keeps its "enc:v1:" form, so a save
// writes it back unchanged and its ciphertext is never lost. Only when no
// credential backend works at all (neither the Secret Service nor the key
// file) are keys stored as given ("plain-text mode"); key_storage_mode tells
// the settings page so. Log lines go under "[secret]" and never hold a key.
//
// The master key is loaded at most once per process, safely against
// concurrent first callers. Any thread may call these.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials.h"

namespace lumenhold::foundation {

inline constexpr std::string_view kEncryptedKeyPrefix = "enc:v1:";
inline constexpr const char* kCredentialService = "Lumenhold";
inline constexpr const char* kCredentialAccount = "data-encryption-key";

// At least 7 bytes beginning with "enc:v1:" (case-sensitive, nothing skipped).
bool is_encrypted_key_text(std::string_view text);

std::string encrypt_api_key(std::string_view key);
// `label` names the record in the log line of a failed decryption.
std::string decrypt_api_key(std::string_view stored, std::string_view label);
// For a key still in the encrypted form after loading: "{label}的 API Key 无法在本机解密…".
std::optional<std::string> undecryptable_key_message(std::string_view key, std::string_view label);

// A key as status answers show it: trimmed; "" stays ""; up to 11 characters
// become that many "*"; longer ones keep their first 6 and last 4 around "****".
std::string mask_key_for_status(std::string_view key);

enum class KeyStorage { kSecretService, kKeyFile, kPlainText };
// Loads the master key when that has not happened yet.
KeyStorage key_storage_mode();
// "secretService", "keyFile", "plainText".
const char* key_storage_name(KeyStorage mode);

// Tests only: the credential backends to try, in order (default: the Secret
// Service when it answers, then the key file), and a fresh "not loaded" state.
using CredentialStoresFactory =
    std::function<std::vector<std::unique_ptr<platform::CredentialStore>>()>;
void set_credential_stores_for_tests(CredentialStoresFactory factory);
void reset_master_key_for_tests();

}  // namespace lumenhold::foundation
