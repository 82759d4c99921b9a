#include "tools/release/local_ca.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tools/release/host_files.h"

namespace tl::release {
namespace {

namespace fs = std::filesystem;

// These deleters free keys, certificates and extensions on every path, including the throws from
// fail.
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
struct ExtFree { void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const std::string& what) {
  char buf[256] = {};
  // Only the oldest queued OpenSSL error is reported. When none is queued, buf stays empty and no
  // ": " part is added.
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("local CA: " + what + (buf[0] ? std::string(": ") + buf : std::string()));
}

Key newKey() {
  // P-256 keys are quick to make, and every TLS client we meet accepts them.
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot generate a key");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing the issuer lets "keyid:always" take the issuer's subject key identifier. For the CA
  // itself, issuer and subject are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || !X509_add_ext(cert, ext.get(), -1)) fail(std::string("cannot add extension ") + value);
}

Cert newCertificate(EVP_PKEY* subjectKey, const char* commonName, long validDays) {
  Cert cert(X509_new());
  if (!cert) fail("cannot allocate a certificate");
  // The value 2 means X.509 version 3, which the extensions added later require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("no random serial");
  // Clearing the top bit keeps the 128-bit serial positive when it is read as a signed DER
  // integer.
  serial[0] &= 0x7f;  // serials are positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) fail("cannot set the serial");
  BN_free(bn);
  // Backdated a day so a clock slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  // With validDays 825, notAfter lies 825 × 86400 = 71,280,000 seconds after now. The arithmetic
  // is done in long.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), validDays * 24L * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tessalune local release"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return cert;
}

void writePem(const fs::path& path, const std::function<int(FILE*)>& write, bool shared) {
  FILE* f = createFile(path, shared);
  if (!f) throw std::system_error(errno, std::generic_category(), "local CA: cannot write " + path.string());
  // Writers return 1 on success, as PEM_write_* do. The file is closed even when writing failed,
  // and either failure throws.
  const bool ok = write(f) == 1;
  if (std::fclose(f) != 0 || !ok) fail("cannot write " + path.string());
}

// Writes every file under a temporary name first, then renames: a reader never sees half a CA.
void generateInto(const LocalCa& ca) {
  Key caKey = newKey();
  Cert caCert = newCertificate(caKey.get(), "Tessalune local release CA", 3650);
  // The certificate is self-signed, so its issuer is its own subject.
  X509_set_issuer_name(caCert.get(), X509_get_subject_name(caCert.get()));
  // pathlen:0 lets this CA sign only end-entity certificates, such as the server one below.
  addExtension(caCert.get(), caCert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(caCert.get(), caCert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(caCert.get(), caCert.get(), NID_subject_key_identifier, "hash");
  if (!X509_sign(caCert.get(), caKey.get(), EVP_sha256())) fail("cannot sign the CA certificate");

  Key serverKey = newKey();
  Cert serverCert = newCertificate(serverKey.get(), "127.0.0.1", 825);
  X509_set_issuer_name(serverCert.get(), X509_get_subject_name(caCert.get()));
  addExtension(serverCert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(serverCert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(serverCert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(serverCert.get(), caCert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  addExtension(serverCert.get(), caCert.get(), NID_subject_key_identifier, "hash");
  // This relies on the CA's subject key identifier, which was added before the CA was signed.
  addExtension(serverCert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(serverCert.get(), caKey.get(), EVP_sha256())) fail("cannot sign the server certificate");

  // The process number in the suffix, as in "ca.pem.tmp1234", keeps two processes from writing the
  // same staged file.
  const std::string tmp = ".tmp" + std::to_string(processNumber());
  auto staged = [&](const fs::path& p) { return fs::path(p.string() + tmp); };
  writePem(staged(ca.caKeyFile()), [&](FILE* f) {
    return PEM_write_PrivateKey(f, caKey.get(), nullptr, nullptr, 0, nullptr, nullptr); }, false);
  writePem(staged(ca.serverKeyFile()), [&](FILE* f) {
    return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); }, false);
  writePem(staged(ca.caFile()), [&](FILE* f) { return PEM_write_X509(f, caCert.get()); }, true);
  writePem(staged(ca.serverCertFile()), [&](FILE* f) {
    // server.pem holds the leaf followed by the CA certificate, so a server that sends this file
    // presents the chain. The writer returns 1 only when both writes succeed.
    return PEM_write_X509(f, serverCert.get()) == 1 && PEM_write_X509(f, caCert.get()) == 1 ? 1 : 0; }, true);
  // The renames start only after all four files are written. Each final file is then replaced in
  // turn.
  for (const fs::path& p : {ca.caKeyFile(), ca.serverKeyFile(), ca.caFile(), ca.serverCertFile()}) {
    fs::rename(staged(p), p);
  }
}

bool complete(const LocalCa& ca) {
  // ca-key.pem is not checked, so a folder missing only that file still counts as complete.
  return fs::exists(ca.caFile()) && fs::exists(ca.serverCertFile()) && fs::exists(ca.serverKeyFile());
}

}  // namespace

LocalCa ensureLocalCa(const fs::path& folder) {
  LocalCa ca{folder};
  // This fast path takes no lock when the files are already there.
  if (complete(ca)) return ca;
  fs::create_directories(folder);
  FileLock lock(folder / ".lock");  // serialises creators of one folder, across processes
  // The check is repeated under the lock, because another process may have finished generating
  // while this one waited.
  if (!complete(ca)) generateInto(ca);
  return ca;
}

LocalCa createLocalCa(const fs::path& folder) {
  LocalCa ca{folder};
  fs::create_directories(folder);
  FileLock lock(folder / ".lock");  // serialises creators of one folder, across processes
  generateInto(ca);
  return ca;
}

}  // namespace tl::release
