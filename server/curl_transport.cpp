#include "curl_transport.h"

#include "server_logging.h"
#include "stop_signal.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace station {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct ReplySink {
    QByteArray body;
    qsizetype limit = 0;
    bool tooLarge = false;
};

// Called by libcurl about once a second at least, whatever the transfer is doing; non-zero ends it.
int abortWhenStopping(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return isRaised(static_cast<const StopSignal*>(userData)) ? 1 : 0;
}

size_t collectReply(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<ReplySink*>(userData);
    const size_t bytes = size * count;
    if (static_cast<qsizetype>(bytes) > sink->limit - sink->body.size()) {
        sink->tooLarge = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    sink->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool append(Slist& list, const QByteArray& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (grown == nullptr) {
        return false;
    }
    (void)list.release();
    list.reset(grown);
    return true;
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Target {
    QByteArray scheme;  // "http" or "https", as libcurl reads it (lower case)
    QByteArray host;
    QByteArray port;
};

// The scheme, host and port exactly as libcurl will read them from the URL.
std::optional<Target> targetOf(const QByteArray& url) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.constData(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return std::nullopt;
    }
    auto part = [&parsed](CURLUPart which, unsigned int flags) -> std::optional<QByteArray> {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) {
            return std::nullopt;
        }
        QByteArray value(text);
        curl_free(text);
        return value;
    };
    const std::optional<QByteArray> scheme = part(CURLUPART_SCHEME, 0);
    const std::optional<QByteArray> host = part(CURLUPART_HOST, 0);
    const std::optional<QByteArray> port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) {
        return std::nullopt;
    }
    return Target{*scheme, *host, *port};
}

// Certificate checks that fail have their cause told apart by the verify result of libcurl's OpenSSL backend,
// which is OpenSSL's own X509_V_* code. Another backend's codes mean something else.
bool verifyResultIsOpenSsl() {
    static const bool openSsl = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info != nullptr && info->ssl_version != nullptr && QByteArray(info->ssl_version).startsWith("OpenSSL");
    }();
    return openSsl;
}

// libcurl's mark for a certificate it has not judged yet (!X509_V_OK). It stays when the chain was good and its own
// check of the host name failed afterwards.
constexpr long kNotJudged = 1;

// What the server's certificate failed on.
Status certificateFailure(long verifyResult, bool ownAuthority) {
    const auto refused = [](HttpCause cause) { return Status::refused().because(cause); };
    if (!verifyResultIsOpenSsl()) {
        return refused(HttpCause::CertificateUnverified);
    }
    switch (verifyResult) {
        case X509_V_OK:
        case kNotJudged:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return refused(HttpCause::CertificateForOtherName);
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return refused(HttpCause::CertificateExpired);
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return refused(HttpCause::CertificateNotYetValid);
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return refused(ownAuthority ? HttpCause::CertificateNotOwnAuthority
                                        : HttpCause::CertificateUnknownAuthority);
        default:
            return refused(HttpCause::CertificateUnverified).withCode(static_cast<int>(verifyResult));
    }
}

// What the handle's last transfer came to besides its code: what the failure's words and its classification need.
struct TransferFacts {
    milliseconds waited{0};
    long verifyResult = X509_V_OK;
    bool ownAuthority = false;
    bool requestSent = true;  // some of the request went out: the server may have read it
    long httpStatus = 0;      // the reply's status line, when one came
};

// What went wrong, as a status of its own cause; libcurl's own text goes only to the developer log.
Status transferFailure(CURLcode code, const ReplySink& sink, const CurlLimits& limits, const TransferFacts& facts) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return Status::notFound().because(HttpCause::NameNotFound);
        case CURLE_COULDNT_CONNECT:
            return Status::noReply().because(HttpCause::ConnectFailed);
        case CURLE_OPERATION_TIMEDOUT:
            // A connection that never came up: the server cannot be reached, and it has read nothing.
            if (!facts.requestSent) {
                return Status::noReply().because(HttpCause::ConnectFailed).withValues(facts.waited.count(), 0);
            }
            return Status::noReply().because(HttpCause::TimedOut).withValues(facts.waited.count(), 0);
        case CURLE_WRITE_ERROR:
            if (sink.tooLarge) {
                return Status::noReply()
                    .because(HttpCause::ReplyTooLarge)
                    .withValues(0, limits.maxReplyBytes)
                    .withCode(static_cast<int>(facts.httpStatus));
            }
            return Status::failed().because(HttpCause::ReplyNotKept);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Status::badValue().because(HttpCause::MalformedUrl);
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return Status::noReply().because(HttpCause::ConnectionCut).withCode(static_cast<int>(facts.httpStatus));
        case CURLE_WEIRD_SERVER_REPLY:
            return Status::noReply().because(HttpCause::NotHttp);
        case CURLE_ABORTED_BY_CALLBACK:
            return Status::stopped().because(HttpCause::Stopped);
        case CURLE_PEER_FAILED_VERIFICATION:
            return certificateFailure(facts.verifyResult, facts.ownAuthority);
        case CURLE_SSL_CONNECT_ERROR:
            return Status::refused().because(HttpCause::TlsHandshake);
        case CURLE_SSL_CACERT_BADFILE:
            return Status::unavailable().because(facts.ownAuthority ? HttpCause::OwnAuthorityUnreadable
                                                                    : HttpCause::SystemAuthoritiesUnreadable);
        default:
            return Status::failed().because(HttpCause::Other).withCode(static_cast<int>(code));
    }
}

milliseconds remaining(Clock::time_point deadline) {
    // libcurl reads 0 as "no time-out": never hand it less than a millisecond.
    return std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// The server a status names, as libcurl reads it from the URL.
Status& atServer(Status& status, const Target& target) {
    return status.withHost(QString::fromUtf8(target.host), target.port.toInt());
}

// The resolver's addresses for a named host, handed to libcurl so that it never looks the name up itself.
Status resolveInto(const Resolver& resolver, const StopSignal* stop, const Target& target, Clock::time_point deadline,
                   Slist& resolve) {
    if (Resolver::isNumericHost(target.host)) {
        return Status::ok();
    }
    const Resolution found = resolver.resolve(target.host, Resolver::Family::Any, stop, deadline);
    if (!found.found()) {
        Status failure = Status::error(found.failure.kind()).because(HttpCause::LookupFailed).withInner(found.failure);
        return atServer(failure, target);
    }
    QByteArray entry = target.host + ':' + target.port + ':';
    for (qsizetype i = 0; i < found.addresses.size(); ++i) {
        const QByteArray& a = found.addresses.at(i);
        entry += (i > 0 ? "," : "") + (a.contains(':') ? '[' + a + ']' : a);
    }
    if (!append(resolve, entry)) {
        Status failure = Status::unavailable().because(HttpCause::NoMemory);
        return atServer(failure, target);
    }
    return Status::ok();
}

// What every connection of ours is allowed: its URL's scheme only, certificates always checked, no redirect, no
// proxy.
void setConnectionOptions(CURL* curl, const Target& target, const QByteArray& caCertificates) {
    // Only the URL's own scheme: a request to an https address can never go out as plain HTTP.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, target.scheme.constData());
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, target.scheme.constData());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (target.scheme == "https") {
        // libcurl's defaults, set all the same so that no earlier option can have left them otherwise.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (!caCertificates.isEmpty()) {
            // The private authority alone, not the system's folder of authorities beside it. Given as bytes, which
            // take the place of CURLOPT_CAINFO: libcurl never opens a path of ours.
            curl_blob blob{const_cast<char*>(caCertificates.constData()), static_cast<size_t>(caCertificates.size()),
                           CURL_BLOB_COPY};
            curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        }
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
}

// A request's wait for its reply, watched: once nothing has come back for a while, the server is probed beside it
// on a connection of its own, in the same multi handle, and the probes' answers decide how long the reply is
// waited for (see CurlLimits::stallProbeAfter).
class StallWatch {
public:
    StallWatch(CURLM* multi, CURL* request, const CurlLimits& limits, const QByteArray& url, const Target& target,
               const QByteArray& caCertificates, curl_slist* resolve, Clock::time_point start)
        : m_multi(multi),
          m_request(request),
          m_limits(limits),
          m_url(url),
          m_target(target),
          m_caCertificates(caCertificates),
          m_resolve(resolve),
          m_start(start),
          m_quietSince(start) {}
    ~StallWatch() { endProbe(); }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    bool owns(CURL* handle) const { return handle != nullptr && handle == m_probe; }

    // A probe's connection has come up, or failed.
    void probeDone(CURLcode code, Clock::time_point now) {
        endProbe();
        if (code == CURLE_OK) {
            if (m_unreachable && !m_returnedAt) {
                m_returnedAt = now;
            }
            m_unreachable = false;
        } else {
            m_unreachable = true;
            m_returnedAt.reset();
        }
    }

    // Looked at after every turn of the transfer: an error ends the wait.
    std::optional<Status> look(Clock::time_point now) {
        curl_off_t received = 0;
        long headerBytes = 0;
        long sent = 0;
        curl_easy_getinfo(m_request, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(m_request, CURLINFO_HEADER_SIZE, &headerBytes);
        curl_easy_getinfo(m_request, CURLINFO_REQUEST_SIZE, &sent);
        const curl_off_t progress = received + headerBytes;
        if (progress != m_progress || sent == 0) {
            // The reply is coming, or the request has not gone out yet: the server is at work, or libcurl's own
            // connect bound is.
            m_progress = progress;
            m_quietSince = now;
            m_unreachable = false;
            m_returnedAt.reset();
            return std::nullopt;
        }
        if (m_returnedAt && now - *m_returnedAt >= m_limits.returnGrace) {
            return Status::noReply().because(HttpCause::LostOnReturn).withValues(waited(now).count(), 0);
        }
        if (!m_unreachable && !m_returnedAt && now - m_start >= m_limits.requestTimeout) {
            return Status::noReply().because(HttpCause::TimedOut).withValues(waited(now).count(), 0);
        }
        if (m_probe == nullptr && now - m_quietSince >= m_limits.stallProbeAfter && now >= m_nextProbe) {
            startProbe(now);
        }
        return std::nullopt;
    }

    // How long the transfer's wait may last before the watch must look again.
    int nextLookMs(Clock::time_point now) const {
        Clock::time_point next = m_start + m_limits.requestTimeout;
        next = std::min(next, std::max(m_quietSince + m_limits.stallProbeAfter, m_nextProbe));
        if (m_returnedAt) {
            next = std::min(next, *m_returnedAt + m_limits.returnGrace);
        }
        const auto wait = std::chrono::duration_cast<milliseconds>(next - now).count();
        return static_cast<int>(std::clamp<long long>(wait, 1, 1000));
    }

private:
    milliseconds waited(Clock::time_point now) const { return std::chrono::duration_cast<milliseconds>(now - m_start); }

    void startProbe(Clock::time_point now) {
        m_nextProbe = now + m_limits.stallProbeInterval;
        CURL* probe = curl_easy_init();
        if (probe == nullptr) {
            return;
        }
        curl_easy_setopt(probe, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(probe, CURLOPT_FORBID_REUSE, 1L);
        setConnectionOptions(probe, m_target, m_caCertificates);
        curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connectTimeout.count()));
        curl_easy_setopt(probe, CURLOPT_RESOLVE, m_resolve);
        if (curl_multi_add_handle(m_multi, probe) != CURLM_OK) {
            curl_easy_cleanup(probe);
            return;
        }
        m_probe = probe;
    }

    void endProbe() {
        if (m_probe != nullptr) {
            curl_multi_remove_handle(m_multi, m_probe);
            curl_easy_cleanup(m_probe);
            m_probe = nullptr;
        }
    }

    CURLM* m_multi;
    CURL* m_request;
    const CurlLimits& m_limits;
    const QByteArray& m_url;
    const Target& m_target;
    const QByteArray& m_caCertificates;
    curl_slist* m_resolve;
    Clock::time_point m_start;
    Clock::time_point m_quietSince;  // since when nothing came back, counted once the request went out
    Clock::time_point m_nextProbe;
    curl_off_t m_progress = 0;
    CURL* m_probe = nullptr;
    bool m_unreachable = false;                     // the last probe took no connection
    std::optional<Clock::time_point> m_returnedAt;  // a probe took one again after that
};

// Runs the transfer of one handle in a multi handle, so that the wait for the peer also watches the stop signal's
// descriptor: a stop cuts a transfer at once instead of at libcurl's next progress call (about a second). libcurl's
// own time-outs hold as with curl_easy_perform. With a watch, the watch may end the wait too, with its own failure.
CURLcode performUntilStopped(CURLM* multi, CURL* curl, const StopSignal* stop, StallWatch* watch = nullptr,
                             std::optional<Status>* watchFailure = nullptr) {
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            if (message->easy_handle == curl) {
                result = message->data.result;
                done = true;
            } else if (watch != nullptr && watch->owns(message->easy_handle)) {
                watch->probeDone(message->data.result, Clock::now());
            }
        }
        if (done || running == 0) {
            break;
        }
        if (isRaised(stop)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int waitMs = 1000;
        if (watch != nullptr) {
            const Clock::time_point now = Clock::now();
            if (std::optional<Status> failure = watch->look(now)) {
                *watchFailure = std::move(failure);
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            waitMs = watch->nextLookMs(now);
        }
        curl_waitfd stopFd{stop != nullptr ? stop->fd() : -1, CURL_WAIT_POLLIN, 0};
        const bool watchStop = stopFd.fd >= 0;
        if (curl_multi_poll(multi, watchStop ? &stopFd : nullptr, watchStop ? 1 : 0, waitMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return result;
}

}  // namespace

CurlTransport::CurlTransport(CurlLimits limits, Resolver resolver, const StopSignal* stop)
    : m_limits(limits), m_resolver(std::move(resolver)), m_stop(stop) {
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_handle = curl_easy_init();
    m_multi = curl_multi_init();
}

CurlTransport::~CurlTransport() {
    curl_multi_cleanup(m_multi);
    curl_easy_cleanup(m_handle);
}

StatusOr<HttpReply> CurlTransport::send(const HttpRequest& request) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point connectDeadline = start + m_limits.connectTimeout;
    const Clock::time_point requestDeadline = start + m_limits.requestTimeout;
    CURL* curl = m_handle;
    if (curl == nullptr) {
        return Status::unavailable().because(HttpCause::NotReady);
    }
    const std::optional<Target> target = targetOf(request.url);
    if (!target || (target->scheme != "http" && target->scheme != "https")) {
        return Status::badValue().because(HttpCause::UnusableAddress).withHost(QString::fromUtf8(request.url));
    }

    Slist resolve;
    if (Status resolved = resolveInto(m_resolver, m_stop, *target, connectDeadline, resolve); !resolved) {
        return resolved;
    }

    Slist headers;
    bool listed = true;
    for (const auto& [name, value] : request.headers) {
        listed = listed && append(headers, name + ": " + value);
    }
    // libcurl would otherwise wait for "100 Continue" before sending a large body.
    listed = listed && append(headers, QByteArrayLiteral("Expect:"));
    if (!listed) {
        Status failure = Status::unavailable().because(HttpCause::NoMemory);
        return atServer(failure, *target);
    }

    ReplySink sink;
    sink.limit = m_limits.maxReplyBytes;
    char errorText[CURL_ERROR_SIZE] = {};

    // The handle must not keep pointers to this request's buffers and lists once it returns. Resetting drops the
    // options only: the live connection stays for the next request.
    struct ResetOnExit {
        CURL* curl;
        ~ResetOnExit() { curl_easy_reset(curl); }
    } resetOnExit{curl};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // the path travels as built, "//" and "/../" included
    setConnectionOptions(curl, *target, request.caCertificates);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining(connectDeadline).count()));
    // A watched request keeps its own bound (StallWatch), which may hold it longer while the server is away.
    const bool watched = m_limits.stallProbeAfter.count() > 0 && m_multi != nullptr;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(watched ? std::max(m_limits.heldRequestBound, m_limits.requestTimeout).count()
                                               : remaining(requestDeadline).count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (m_stop != nullptr) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, m_stop);
    }

    if (request.method == "GET" && request.body.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
        }
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
    }

    // libcurl keeps a handed-over address in its cache, but every request to a name looks it up again first and
    // replaces it, and a failed lookup never reaches libcurl: a stale address is never used.
    std::optional<Status> watchFailure;
    CURLcode code = CURLE_OK;
    if (watched) {
        StallWatch watch(m_multi, curl, m_limits, request.url, *target, request.caCertificates, resolve.get(), start);
        code = performUntilStopped(m_multi, curl, m_stop, &watch, &watchFailure);
    } else {
        code = m_multi != nullptr ? performUntilStopped(m_multi, curl, m_stop) : curl_easy_perform(curl);
    }
    if (watchFailure) {
        // The connection the request went on is given up: it must not carry the next one.
        closeConnections();
        qCInfo(lcServer).noquote() << request.method << request.url << "given up after" << watchFailure->found()
                                   << "ms with no reply";
        return atServer(*watchFailure, *target);
    }
    if (code != CURLE_OK) {
        TransferFacts facts;
        facts.waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        qCInfo(lcServer).noquote() << request.method << request.url << "failed after" << facts.waited.count()
                                   << "ms:" << curl_easy_strerror(code) << '-' << errorText;
        curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &facts.verifyResult);
        long sent = 0;
        curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent);
        facts.requestSent = sent > 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &facts.httpStatus);
        facts.ownAuthority = !request.caCertificates.isEmpty();
        Status failure = transferFailure(code, sink, m_limits, facts);
        return atServer(failure, *target);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* contentType = nullptr;  // owned by the handle, valid until the next request
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
    return HttpReply{static_cast<int>(status), std::move(sink.body), QByteArray(contentType)};
}

Status CurlTransport::probe(const HttpRequest& request) {
    const Clock::time_point deadline = Clock::now() + m_limits.connectTimeout;
    const Clock::time_point start = Clock::now();
    const std::optional<Target> target = targetOf(request.url);
    if (!target || (target->scheme != "http" && target->scheme != "https")) {
        return Status::badValue().because(HttpCause::UnusableAddress).withHost(QString::fromUtf8(request.url));
    }
    Slist resolve;
    if (Status resolved = resolveInto(m_resolver, m_stop, *target, deadline, resolve); !resolved) {
        return resolved;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        return Status::unavailable().because(HttpCause::NotReady);
    }
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    setConnectionOptions(curl.get(), *target, request.caCertificates);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining(deadline).count()));
    curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve.get());
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    const CURLcode code = multi ? performUntilStopped(multi.get(), curl.get(), m_stop) : curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
        TransferFacts facts;
        curl_easy_getinfo(curl.get(), CURLINFO_SSL_VERIFYRESULT, &facts.verifyResult);
        facts.waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        facts.requestSent = false;  // a probe sends none
        facts.ownAuthority = !request.caCertificates.isEmpty();
        Status failure = transferFailure(code, ReplySink{}, m_limits, facts);
        return atServer(failure, *target);
    }
    return Status::ok();
}

void CurlTransport::closeConnections() {
    // The connections live in the multi handle's cache; the easy handle, with its TLS sessions, stays.
    if (m_multi != nullptr) {
        curl_multi_cleanup(m_multi);
        m_multi = curl_multi_init();
    }
}

}  // namespace station
