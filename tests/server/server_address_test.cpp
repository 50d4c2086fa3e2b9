/*
 * Checks how the server address text is read, from three sides. One table lists spellings that are
 * accepted, with the scheme, host, port, path and URL base each must give; another lists refused
 * spellings with a part of the reason the operator must see. A final sweep puts single characters
 * into several places of an address and compares each accepted result with libcurl's own URL
 * parser. The tables fix the wanted reading, while the sweep guards against the station and
 * libcurl taking one text for two different servers.
 */
#include "server_address.h"
#include "status_words.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace station {
namespace {

using Scheme = ServerAddress::Scheme;

// One accepted spelling and its reading. The host stands without the brackets of an IPv6 address,
// the port is the scheme's default when none is written, and urlBase is what request paths are
// appended to.
struct Accepted {
    const char* text;
    Scheme scheme;
    const char* host;
    int port;
    const char* path;
    const char* urlBase;
};

TEST(ServerAddress, BareHostsArePlainHttpAsWrittenAndHttpsMeansTls) {
    const Accepted cases[] = {
        {"presensi.example.go.id", Scheme::Http, "presensi.example.go.id", 80, "", "http://presensi.example.go.id"},
        {"10.1.2.3:8080", Scheme::Http, "10.1.2.3", 8080, "", "http://10.1.2.3:8080"},
        {"10.1.2.3:8080/", Scheme::Http, "10.1.2.3", 8080, "/", "http://10.1.2.3:8080/"},
        {"10.0.0.9:8080/presensi", Scheme::Http, "10.0.0.9", 8080, "/presensi", "http://10.0.0.9:8080/presensi"},
        {"pusat.local/a:b", Scheme::Http, "pusat.local", 80, "/a:b", "http://pusat.local/a:b"},
        {"server_1:08080", Scheme::Http, "server_1", 8080, "", "http://server_1:08080"},
        {"[::1]:8080", Scheme::Http, "::1", 8080, "", "http://[::1]:8080"},
        {"https://presensi.example.go.id", Scheme::Https, "presensi.example.go.id", 443, "",
         "https://presensi.example.go.id"},
        {"https://presensi.example.go.id:8443", Scheme::Https, "presensi.example.go.id", 8443, "",
         "https://presensi.example.go.id:8443"},
        {"https://presensi.example.go.id/layanan/", Scheme::Https, "presensi.example.go.id", 443, "/layanan/",
         "https://presensi.example.go.id/layanan/"},
        {"https://127.0.0.1:65535/api", Scheme::Https, "127.0.0.1", 65535, "/api", "https://127.0.0.1:65535/api"},
        {"HTTPS://Presensi.Example.go.id", Scheme::Https, "Presensi.Example.go.id", 443, "",
         "https://Presensi.Example.go.id"},
        {"https://[::1]", Scheme::Https, "::1", 443, "", "https://[::1]"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.text);
        const StatusOr<ServerAddress> address = ServerAddress::parse(QString::fromUtf8(c.text));
        // Ends the test at the first refusal, since the lines below read the address and there is
        // none after an error.
        ASSERT_TRUE(address.isOk()) << describeStatus(address.status()).toStdString();
        EXPECT_EQ(address->scheme(), c.scheme);
        EXPECT_EQ(address->isTls(), c.scheme == Scheme::Https);
        EXPECT_EQ(address->host(), QString::fromUtf8(c.host));
        EXPECT_EQ(address->port(), c.port);
        EXPECT_EQ(address->path(), QString::fromUtf8(c.path));
        EXPECT_EQ(address->urlBase(), QByteArray(c.urlBase));
    }
}

TEST(ServerAddress, ShownWithSchemeAndPort) {
    // The shown form names the port even when it is the scheme's default, here 80, whereas urlBase
    // leaves it out.
    EXPECT_EQ(ServerAddress::parse(QStringLiteral("presensi.example.go.id")).value().shown(),
              QStringLiteral("http://presensi.example.go.id:80"));
    // The port goes between host and path, and the IPv6 host gets its brackets back, without which
    // ":443" could not be told from the address.
    EXPECT_EQ(ServerAddress::parse(QStringLiteral("https://[::1]/api")).value().shown(),
              QStringLiteral("https://[::1]:443/api"));
}

struct Refused {
    const char* text;
    const char* because;  // a part of the reason
};

TEST(ServerAddress, EverythingElseIsRefusedNamingTheFileAndTheCause) {
    // Several texts have more than one fault or reading, and the row fixes which cause is named.
    // "http:8080" is a scheme without "://", not a host called "http" with a port; in
    // "presensi.example.go.id:8080:9" the port is all that follows the first colon; a tab or line
    // break counts as a control character, a no-break space as a space.
    const Refused cases[] = {
        {"", "kosong"},
        {" presensi.example.go.id", "spasi"},
        {"presensi.example.go.id ", "spasi"},
        {"presensi example", "spasi"},
        {"https:// presensi.example.go.id", "spasi"},
        {"presensi.example.go.id\u00a0", "spasi"},
        {"presensi.example.go.id\r\n", "karakter kendali"},
        {"presensi\t", "karakter kendali"},
        {"http://presensi.example.go.id", "\"http://\" tidak ditulis"},
        {"HTTP://presensi.example.go.id", "\"http://\" tidak ditulis"},
        {"ftp://presensi.example.go.id", "skema \"ftp://\" tidak didukung"},
        {"https//presensi.example.go.id", "setelah \"https\" harus ada \"://\""},
        {"https:/presensi.example.go.id", "setelah \"https\" harus ada \"://\""},
        {"Https:presensi.example.go.id", "setelah \"Https\" harus ada \"://\""},
        {"http:8080", "setelah \"http\" harus ada \"://\""},
        {"https://", "nama server tidak ada"},
        {"https://:8443", "nama server tidak ada"},
        {":8080", "nama server tidak ada"},
        {"/ravo", "nama server tidak ada"},
        {"presensi.example.go.id?x=1", "tanda \"?\""},
        {"https://presensi.example.go.id/#a", "tanda \"#\""},
        {"kantor:sandi@presensi.example.go.id", "nama pengguna"},
        {"https://kantor@presensi.example.go.id", "nama pengguna"},
        {"presensi.example.go.id:", "nomor port tidak ada"},
        {"presensi.example.go.id:http", "port \"http\" bukan nomor"},
        {"presensi.example.go.id:0", "port \"0\" bukan nomor"},
        {"presensi.example.go.id:65536", "port \"65536\" bukan nomor"},
        {"presensi.example.go.id:8080:9", "port \"8080:9\" bukan nomor"},
        {"https://presensi.example.go.id:-1", "port \"-1\" bukan nomor"},
        {"pre^sensi", "hanya boleh berisi"},
        {"pr\u00e9sensi.go.id", "hanya boleh berisi"},
        {"[::1", "bukan alamat IPv6"},
        {"[127.0.0.1]", "bukan alamat IPv6"},
        {"[fe80::1%eth0]", "bukan alamat IPv6"},
        {"[::1]8080", "setelah alamat IPv6"},
    };
    for (const Refused& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        const StatusOr<ServerAddress> address = ServerAddress::parse(text);
        ASSERT_FALSE(address.isOk());
        const QString message = describeStatus(address.status());
        // The message must name the file the operator has to correct as well as the cause.
        EXPECT_TRUE(message.contains(QStringLiteral("node1.txt"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.because))) << message.toStdString();
    }
    // Control characters are spelled out, so that the message stays one readable line.
    EXPECT_TRUE(describeStatus(ServerAddress::parse(QStringLiteral("presensi\r\n")).status())
                    .startsWith(QStringLiteral("Alamat server [presensi\\r\\n] di node1.txt")));
}

// Lets unique_ptr release the libcurl handle on both ways out of curlReads.
struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host and port libcurl reads from the URL, or nothing when it refuses it.
std::optional<std::pair<QByteArray, QByteArray>> curlReads(const QByteArray& url) {
    std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    // Both start as null because a failed read may leave them unset, and curl_free accepts null.
    char* host = nullptr;
    char* port = nullptr;
    // The host is asked for only once the URL has been taken. CURLU_PATH_AS_IS stops libcurl from
    // folding "." and ".." segments in the path.
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.constData(), CURLU_PATH_AS_IS) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    // With CURLU_DEFAULT_PORT a URL without a port yields its scheme's default, such as "443" for
    // https, which can then be compared with ServerAddress::port().
    const CURLUcode portRead = curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    // Copies both strings before the buffers that libcurl allocated are freed.
    std::pair<QByteArray, QByteArray> read{QByteArray(host), portRead == CURLUE_OK ? QByteArray(port) : QByteArray()};
    curl_free(host);
    curl_free(port);
    return read;
}

// Every character in every place: what the reading accepts, libcurl takes for the same host and port, so that the
// transport never refuses a URL that node1.txt made and never connects anywhere the reading did not name.
TEST(ServerAddress, WhatIsAcceptedLibcurlReadsAlike) {
    int accepted = 0;
    // 255 characters in five places make 1275 texts: inside the host, after the port digits, in
    // the path, before the host, and inside the IPv6 brackets. A character can move the borders:
    // with "/" the first text becomes "ho/st:8080/p", which is host "ho", port 80 and path
    // "/st:8080/p".
    for (char16_t u = 1; u <= 0xff; ++u) {
        const QString c(QChar{u});
        for (const QString& text : {QStringLiteral("ho") + c + QStringLiteral("st:8080/p"),
                                    QStringLiteral("host:80") + c + QStringLiteral("/p"),
                                    QStringLiteral("https://host:8443/p") + c + QStringLiteral("q"),
                                    c + QStringLiteral("host"), QStringLiteral("https://[::1") + c + u']'}) {
            const StatusOr<ServerAddress> address = ServerAddress::parse(text);
            // Only one direction is checked: the station may refuse an address that libcurl would
            // take, but not the reverse.
            if (!address) {
                continue;
            }
            ++accepted;
            // A request path is appended as the client does it, so libcurl judges a whole URL and
            // not just the base.
            const QByteArray url = address->urlBase() + "/ravo-api/index.php/FP_waktu";
            const auto read = curlReads(url);
            ASSERT_TRUE(read.has_value()) << "libcurl refuses " << url.toStdString();
            // libcurl returns an IPv6 host in brackets and ServerAddress without them, so "::1"
            // becomes "[::1]" for the comparison. A colon in the host marks that case.
            const QByteArray host =
                address->host().contains(u':') ? '[' + address->host().toUtf8() + ']' : address->host().toUtf8();
            // Host names do not distinguish case, so a capital letter from the sweep must not
            // count as a difference.
            EXPECT_EQ(read->first.toLower(), host.toLower()) << url.toStdString();
            EXPECT_EQ(read->second, QByteArray::number(address->port())) << url.toStdString();
        }
    }
    EXPECT_GT(accepted, 100);  // the loop did look at accepted addresses
}

}  // namespace
}  // namespace station
