/*
 * Reads PEM certificates with OpenSSL into plain values: the subject, the end of validity and
 * whether it is an authority's. One reader takes the bytes from a given path under a size limit,
 * the other through readServerCaFile; both hand them to parseCaCertificates, which returns the
 * whole list or fails.
 */
#include "ca_certificates.h"

#include "settings.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>

#include <ctime>
#include <memory>

namespace station {
namespace {

struct Free {
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509* certificate) const { X509_free(certificate); }
};

QString subjectOf(X509* certificate) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0) {
        return QString();
    }
    char* data = nullptr;
    // The bytes still belong to the BIO, so they are copied into the string before it is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, size);
}

QDateTime notAfterOf(X509* certificate) {
    std::tm time{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &time) != 1) {
        return QDateTime();
    }
    // tm counts years from 1900 and months from 0: 136, 0 and 1 give 2036-01-01.
    return QDateTime(QDate(time.tm_year + 1900, time.tm_mon + 1, time.tm_mday),
                     QTime(time.tm_hour, time.tm_min, time.tm_sec), Qt::UTC);
}

}  // namespace

QString CaCertificate::describe(const QDateTime& now) const {
    return QStringLiteral("%1 (%2, %3 %4)")
        .arg(subject, authority ? QStringLiteral("authority") : QStringLiteral("not an authority"),
             expired(now) ? QStringLiteral("expired") : QStringLiteral("valid until"),
             notAfter.toString(QStringLiteral("yyyy-MM-dd")));
}

StatusOr<QList<CaCertificate>> readCaCertificates(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Status::error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    // One byte past the limit is enough to tell a file that is too large, without reading all of
    // it.
    const QByteArray pem = file.read(kMaxServerCaFileBytes + 1);
    if (pem.size() > kMaxServerCaFileBytes) {
        return Status::error(QStringLiteral("%1 is larger than %2 bytes: not a file of authorities' certificates")
                                 .arg(path)
                                 .arg(kMaxServerCaFileBytes));
    }
    return parseCaCertificates(pem, path);
}

StatusOr<QList<CaCertificate>> readFolderCaCertificates(const QString& path) {
    const StatusOr<QByteArray> pem = readServerCaFile(path);
    if (!pem) {
        return pem.status();
    }
    return parseCaCertificates(*pem, path);
}

StatusOr<QList<CaCertificate>> parseCaCertificates(const QByteArray& pem, const QString& path) {
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    QList<CaCertificate> certificates;
    for (;;) {
        // Errors queue up per thread; an old one left there could be taken for the outcome of this
        // read.
        ERR_clear_error();
        std::unique_ptr<X509, Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) {
            // The end of the file reads as "no start line"; anything else is a certificate that does not parse.
            const unsigned long error = ERR_peek_last_error();
            if (ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
                break;
            }
            // The number counts from 1: after two good certificates the message names certificate
            // 3, and the two are dropped.
            return Status::error(
                QStringLiteral("%1: certificate %2 cannot be read").arg(path).arg(certificates.size() + 1));
        }
        certificates.append(
            {subjectOf(certificate.get()), notAfterOf(certificate.get()), X509_check_ca(certificate.get()) > 0});
    }
    // The end of the file left its own error in the queue, which a later OpenSSL call on this
    // thread could mistake for its own.
    ERR_clear_error();
    if (certificates.isEmpty()) {
        return Status::error(
            QStringLiteral("%1 holds no certificate in PEM form (-----BEGIN CERTIFICATE-----)").arg(path));
    }
    return certificates;
}

}  // namespace station
