// The connector's log category, its own entry of the library's table: the connector's records
// go to "TesmoConnector" before any connector exists.
#include "Client/ZelClientModuleInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"

extern "C" {
ZelInt tesmoConnectorLogCategory = -1;
}

namespace {

constexpr zel::client::LogCategory kCategories[] = {
    {&tesmoConnectorLogCategory, "TesmoConnector", "Client Connector library"},
};

} // namespace

extern "C" {

ZelBool TesmoConnectorInitializeLog_(void) { return zel::client::RegisterCategories(kCategories); }

void TesmoConnectorUninitializeLog_(void) { zel::client::ForgetCategories(kCategories); }

} // extern "C"
