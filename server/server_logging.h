#pragma once

#include <QLoggingCategory>

namespace station {

// Developer diagnostics of the server link. Never a credential, never a header value.
Q_DECLARE_LOGGING_CATEGORY(lcServer)

}  // namespace station
