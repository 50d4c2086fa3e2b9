/*
 * Creates a self-signed authority and the server certificates it signs, using OpenSSL. The
 * constructor saves the authority's certificate and key in the folder, and issue reads both back
 * from there, so those files must stay in place between calls. Both follow one order:
 * newCertificate fills in the fields, addExtension adds the rest, sign seals it and writePem saves
 * it. check turns a failed step into an exception, and the smart pointers free the OpenSSL objects
 * as it unwinds.
 */
#include "test_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace station::testing {
namespace {

// One deleter serves three OpenSSL types: overload resolution picks the matching free function
// from the pointer's type.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test authority: ") + what + " failed");
    }
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "making a key");
    return key;
}

// The value is text in OpenSSL's configuration syntax. The context supplies issuer and subject,
// which values such as "hash" and "keyid:always" need because they are derived from the
// certificates themselves.
void addExtension(X509* certificate, X509* issuer, int nid, const QString& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.toLatin1().constData());
    check(extension != nullptr, "making an extension");
    // X509_add_ext stores a copy, so the extension is still ours to free. The result is kept in a
    // variable so that the free happens before check can throw. Position -1 appends.
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "adding an extension");
}

// A certificate with its subject, key and validity, issued by `issuer` (itself when null); not signed yet.
Certificate newCertificate(const QString& commonName, EVP_PKEY* key, X509* issuer, std::chrono::seconds validFrom,
                           std::chrono::seconds validUntil, long serial) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "making a certificate");
    X509* c = certificate.get();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(c, 2) == 1, "setting the version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1, "setting the serial number");
    // Both limits are offsets in seconds from the current time; minus one hour becomes -3600 and
    // lies in the past.
    check(X509_gmtime_adj(X509_getm_notBefore(c), static_cast<long>(validFrom.count())) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(c), static_cast<long>(validUntil.count())) != nullptr, "notAfter");
    X509_NAME* name = X509_get_subject_name(c);
    const QByteArray cn = commonName.toUtf8();
    // The first -1 lets OpenSSL measure the zero-terminated text; the second -1 and the 0 append
    // the entry as a new name component.
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()),
                                     -1, -1, 0) == 1,
          "naming the subject");
    // A self-signed certificate reuses its own subject as issuer, so the subject has to be filled
    // in before this line.
    check(X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1, "naming the issuer");
    check(X509_set_pubkey(c, key) == 1, "setting the key");
    // "hash" is computed from the certificate's public key, so this must come after
    // X509_set_pubkey.
    addExtension(c, issuer != nullptr ? issuer : c, NID_subject_key_identifier, QStringLiteral("hash"));
    // The authority key identifier is taken from the issuer's subject key identifier, which
    // newCertificate gave the authority when it was made. "always" makes a missing identifier an
    // error.
    if (issuer != nullptr) {
        addExtension(c, issuer, NID_authority_key_identifier, QStringLiteral("keyid:always"));
    }
    return certificate;
}

void sign(X509* certificate, EVP_PKEY* key) {
    // X509_sign returns the signature's size, hence the test for a positive number rather than 1.
    // The signature covers the fields and extensions, so nothing may be changed after it.
    check(X509_sign(certificate, key, EVP_sha256()) > 0, "signing");
}

// The PEM text is built in memory first, so a failed encoding leaves no file behind. The data
// pointer belongs to the BIO, which must stay alive until the file is written.
void writePem(const QString& path, const std::function<int(BIO*)>& write) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && write(bio.get()) == 1, "writing PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    QFile file(path);
    check(file.open(QIODevice::WriteOnly) && file.write(data, size) == size, "writing a file");
}

Key readKey(const QString& path) {
    QFile file(path);
    check(file.open(QIODevice::ReadOnly), "reading the authority's key");
    const QByteArray pem = file.readAll();
    // The BIO reads the array's memory in place without copying it, so pem has to outlive the
    // read.
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "reading the authority's key");
    return key;
}

Certificate readCertificate(const QString& path) {
    QFile file(path);
    check(file.open(QIODevice::ReadOnly), "reading the authority's certificate");
    const QByteArray pem = file.readAll();
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(certificate != nullptr, "reading the authority's certificate");
    return certificate;
}

}  // namespace

TestAuthority::TestAuthority(QString folder, const QString& commonName) : m_folder(std::move(folder)) {
    const Key key = newKey();
    // The null issuer makes it self-signed. It is valid from an hour ago for thirty days from now,
    // and its serial 1 stays clear of issued certificates, which start at 100.
    const Certificate certificate =
        newCertificate(commonName, key.get(), nullptr, -std::chrono::hours(1), std::chrono::hours(24 * 30), 1);
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, QStringLiteral("critical,CA:TRUE"));
    addExtension(certificate.get(), certificate.get(), NID_key_usage, QStringLiteral("critical,keyCertSign,cRLSign"));
    sign(certificate.get(), key.get());
    writePem(caFile(), [&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    writePem(m_folder + QStringLiteral("/ca.key"),
             [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

TestAuthority::Issued TestAuthority::issue(const QString& name, const QStringList& altNames,
                                           std::chrono::seconds validFrom, std::chrono::seconds validUntil) const {
    const Key authorityKey = readKey(m_folder + QStringLiteral("/ca.key"));
    const Certificate authority = readCertificate(caFile());
    const Key key = newKey();
    // Shared by all authorities in the process: the first certificate issued gets 100, the next
    // 101. The atomic increment keeps the numbers distinct across threads.
    static std::atomic<long> serial{100};
    const Certificate certificate =
        newCertificate(name, key.get(), authority.get(), validFrom, validUntil, serial.fetch_add(1));
    X509* c = certificate.get();
    addExtension(c, authority.get(), NID_basic_constraints, QStringLiteral("critical,CA:FALSE"));
    addExtension(c, authority.get(), NID_key_usage, QStringLiteral("critical,digitalSignature"));
    addExtension(c, authority.get(), NID_ext_key_usage, QStringLiteral("serverAuth"));
    if (!altNames.isEmpty()) {
        addExtension(c, authority.get(), NID_subject_alt_name, altNames.join(u','));
    }
    sign(c, authorityKey.get());
    // The name serves as common name and file name, so issuing a name again in this folder
    // replaces the earlier pair, and "ca" would replace the authority's own files.
    Issued issued{m_folder + u'/' + name + QStringLiteral(".pem"), m_folder + u'/' + name + QStringLiteral(".key")};
    writePem(issued.certificateFile, [&](BIO* bio) { return PEM_write_bio_X509(bio, c); });
    writePem(issued.keyFile,
             [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return issued;
}

}  // namespace station::testing
