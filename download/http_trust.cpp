#include "download/http_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files.h"

namespace tl {
namespace {

struct TrustState {
  std::mutex mutex;
  std::string explicitBundle;  // set by the program; wins over $TESSALUNE_EXTRA_CA
};

TrustState& state() {
  static TrustState instance;
  return instance;
}

struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// Every certificate of a PEM text; other blocks (keys, CRLs) and damaged ones are skipped.
std::vector<Certificate> parseCertificates(const std::string& pem) {
  std::vector<Certificate> certificates;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return certificates;
  STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  for (int i = 0; items != nullptr && i < sk_X509_INFO_num(items); ++i) {
    X509_INFO* item = sk_X509_INFO_value(items, i);
    if (item->x509 != nullptr && X509_up_ref(item->x509) == 1) certificates.emplace_back(item->x509);
  }
  sk_X509_INFO_pop_free(items, X509_INFO_free);
  return certificates;
}

// Parsing the system bundle is the expensive part (a few hundred roots), so it happens once per process; each
// store only takes references to the parsed roots. A store is never changed once handed out: transfers on other
// threads verify against it without locks.
class SharedTrustStore {
 public:
  ~SharedTrustStore() { X509_STORE_free(store_); }

  X509_STORE* acquire(const SystemTrustLocations& system, const std::string& extraPath,
                      const std::string& extraPem) {
    std::lock_guard lock(mutex_);
    if (!systemRead_) {
      systemRoots_ = parseCertificates(platform::readWholeFile(system.bundleFile));
      systemFolder_ = system.certificateFolder;
      systemRead_ = true;
    }
    if (store_ == nullptr || extraPath != extraPath_ || extraPem != extraPem_) {
      X509_STORE* fresh = build(parseCertificates(extraPem));
      if (fresh == nullptr) return nullptr;
      X509_STORE_free(store_);  // transfers still using the old store hold references of their own
      store_ = fresh;
      extraPath_ = extraPath;
      extraPem_ = extraPem;
    }
    return X509_STORE_up_ref(store_) == 1 ? store_ : nullptr;
  }

 private:
  X509_STORE* build(const std::vector<Certificate>& extraRoots) const {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    for (const Certificate& root : systemRoots_) X509_STORE_add_cert(store, root.get());
    for (const Certificate& root : extraRoots) X509_STORE_add_cert(store, root.get());
    // The folder is only searched for issuers missing from the bundle, as libcurl's default CA path is.
    if (!systemFolder_.empty()) X509_STORE_load_path(store, systemFolder_.c_str());
    // The chain-building rules libcurl gives the stores it fills itself.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    // Duplicates and unreadable entries leave errors behind; they must not surface as the next transfer's error.
    ERR_clear_error();
    return store;
  }

  std::mutex mutex_;
  bool systemRead_ = false;
  std::vector<Certificate> systemRoots_;
  std::string systemFolder_;
  std::string extraPath_;
  std::string extraPem_;
  X509_STORE* store_ = nullptr;
};

}  // namespace

void setExtraCaBundle(const std::string& pemPath) {
  TrustState& s = state();
  std::lock_guard lock(s.mutex);
  s.explicitBundle = pemPath;
}

std::string extraCaBundle() {
#ifdef TESSALUNE_TEST_HOOKS
  TrustState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.explicitBundle.empty()) return s.explicitBundle;
  const char* fromEnvironment = std::getenv("TESSALUNE_EXTRA_CA");
  return fromEnvironment ? std::string(fromEnvironment) : std::string();
#else
  return {};
#endif
}

X509_STORE* acquireTrustStore(const SystemTrustLocations& system) {
  static SharedTrustStore shared;
  const std::string extraPath = extraCaBundle();
  // The extra bundle is small and may be replaced in place, so its content is what decides a rebuild.
  return shared.acquire(system, extraPath, platform::readWholeFile(extraPath));
}

}  // namespace tl
