// Every instance of the proof kit (tests/fixtures/xmpp/instances, written by instances.py from
// the schemas: every optional member, two items per list, each alternative) is read and written
// back to the text in tests/fixtures/xmpp/written, which check_schemas.py compares with the
// instance by canonical XML and validates. ZEL_XMPP_RECORD=1 writes those texts anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleConfInfoXsd.h"
#include "Xsd/ZelJingleDtlsXsd.h"
#include "Xsd/ZelJingleErrorsXsd.h"
#include "Xsd/ZelJingleIceUdpXsd.h"
#include "Xsd/ZelJingleRtcpFeedbackXsd.h"
#include "Xsd/ZelJingleRtpHeaderExtXsd.h"
#include "Xsd/ZelJingleRtpXsd.h"
#include "Xsd/ZelJingleSourceDescXsd.h"
#include "Xsd/ZelJingleSourceViewXsd.h"
#include "Xsd/ZelJingleXsd.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"
#include "Xsd/ZelXmppBindXsd.h"
#include "Xsd/ZelXmppChatStateXsd.h"
#include "Xsd/ZelXmppComponentMessageXsd.h"
#include "Xsd/ZelXmppConferenceXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDelayXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppDiscoItemsXsd.h"
#include "Xsd/ZelXmppAddressXsd.h"
#include "Xsd/ZelXmppFeccXsd.h"
#include "Xsd/ZelXmppFramingXsd.h"
#include "Xsd/ZelXmppRootXsd.h"
#include "Xsd/ZelXmppStreamsXsd.h"
#include "Xsd/ZelXmppHelloXsd.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMessageReceiptsXsd.h"
#include "Xsd/ZelXmppMucAdminXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "Xsd/ZelXmppMucMediaXsd.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "Xsd/ZelXmppMucUniqueXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppMucXsd.h"
#include "Xsd/ZelXmppPingXsd.h"
#include "Xsd/ZelXmppResultSetManagementXsd.h"
#include "Xsd/ZelXmppRosterXsd.h"
#include "Xsd/ZelXmppSaslXsd.h"
#include "Xsd/ZelXmppSearchXsd.h"
#include "Xsd/ZelXmppServerStanzasXsd.h"
#include "Xsd/ZelXmppSessionXsd.h"
#include "Xsd/ZelXmppStanzaErrorXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppStreamErrorsXsd.h"
#include "Xsd/ZelXmppTlsXsd.h"
#include "Xsd/ZelXmppTokenAuthXsd.h"
#include "Xsd/ZelXmppUpdateDiscoXsd.h"
#include "Xsd/ZelXmppVCardXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

// One global element: the document schema of it alone and its root writer.
struct InstanceRoot {
    // Matched against the start of a fixture's file name, so it follows the names of the fixture
    // files and not the C identifiers beside it: "ZelXmppPing.ping" goes with
    // ZelXmppResultSetManagementPing. The comparison is exact, case included, as in
    // "ZelXmppVCard.vCard". The lookup adds the closing dot, so the name is stored without one.
    const char *name; // <unit>.<element>
    // Serves twice: it parses the instance, and its elements[0] later destroys the parsed value.
    // The element of this row must therefore be the first in the schema, and the value it yields
    // must be of the type that write casts to.
    const ZelXsdSchema *schema;
    // Takes the value untyped so that rows of unrelated types fit one table. The pointer must be
    // what parsing with the schema of the same row returned; out must already be constructed, and
    // a true result is what the test takes for success.
    ZelBool (*write)(const void *value, ZelString *out);
};

// Turns a typed root writer into the untyped signature of InstanceRoot::write. Root is a template
// argument and not a runtime one, so each pair of T and Root becomes a plain function of its own
// whose address can stand in the table. The compiler refuses a Root that doesn't take a const T *,
// but nothing ties T to the schema named in the row; that pairing has to be kept by hand.
template <class T, ZelBool (*Root)(const T *, ZelUint32, ZelString *)>
ZelBool WriteRoot(const void *value, ZelString *out)
{
    // The cast isn't checked at run time: it is right only when value really points to a T. With
    // ZelXmppPriority, for example, T is ZelInt8 and value must point to a single ZelInt8, not to
    // a structure.
    return Root(static_cast<const T *>(value), 0, out);
}

// A global element of a simple type (a text, or the empty type of a condition).
#define ZEL_XMPP_SIMPLE_ROOT(name, Root, T) {name, &Root##Schema, WriteRoot<T, Root##EncodeRoot>}

// One row for each element that may have instances. The macro builds both identifiers from one
// prefix: ZelXmppSaslAbort with ZelXmppSaslEmpty gives &ZelXmppSaslAbortSchema and
// WriteRoot<ZelXmppSaslEmpty, ZelXmppSaslAbortEncodeRoot>. It needs no more than that shared
// prefix, so it also serves types such as ZelXmppIq. The order of rows has no effect, but names
// must stay distinct. A new fixture element needs a row here before its instance can pass, while a
// row without any instance goes unnoticed, as the test walks the files and not the table.
const InstanceRoot kInstanceRoots[] = {
    {"ZelXmppStanzas.error", &ZelXmppErrorSchema, WriteRoot<ZelXmppStanzaError, ZelXmppErrorEncodeRoot>},
    {"ZelXmppStanzaError.text", &ZelXmppStanzaErrorTextSchema, WriteRoot<ZelXmppStanzaErrorText, ZelXmppStanzaErrorTextEncodeRoot>},
    {"ZelXmppStreamErrors.text", &ZelXmppStreamErrorsTextSchema,
     WriteRoot<ZelXmppStreamErrorsText, ZelXmppStreamErrorsTextEncodeRoot>},
    {"ZelXmppTls.starttls", &ZelXmppTlsStarttlsSchema, WriteRoot<ZelXmppTlsStarttls, ZelXmppTlsStarttlsEncodeRoot>},
    {"ZelXmppSession.session", &ZelXmppSessionSessionSchema, WriteRoot<ZelXmppSessionElement, ZelXmppSessionSessionEncodeRoot>},
    {"ZelXmppData.x", &ZelXmppDataXSchema, WriteRoot<ZelXmppDataElement, ZelXmppDataXEncodeRoot>},
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppData.field", ZelXmppDataField, ZelXmppDataField),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppData.option", ZelXmppDataOption, ZelXmppDataOption),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppData.item", ZelXmppDataItem, ZelXmppDataItem),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppData.reported", ZelXmppDataReported, ZelXmppDataReported),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppData.value", ZelXmppDataValue, ZelString),
    {"ZelXmppSearch.query", &ZelXmppSearchQuerySchema, WriteRoot<ZelXmppSearchQuery, ZelXmppSearchQueryEncodeRoot>},
    {"ZelXmppRoster.query", &ZelXmppRosterQuerySchema, WriteRoot<ZelXmppRosterQuery, ZelXmppRosterQueryEncodeRoot>},
    {"ZelXmppRoster.item", &ZelXmppRosterItemSchema, WriteRoot<ZelXmppRosterItem, ZelXmppRosterItemEncodeRoot>},
    {"ZelXmppResultSetManagement.set", &ZelXmppResultSetManagementSetSchema,
     WriteRoot<ZelXmppResultSetManagementSet, ZelXmppResultSetManagementSetEncodeRoot>},
    {"ZelXmppResultSetManagement.first", &ZelXmppResultSetManagementFirstSchema,
     WriteRoot<ZelXmppResultSetManagementFirst, ZelXmppResultSetManagementFirstEncodeRoot>},
    {"ZelXmppSasl.mechanisms", &ZelXmppSaslMechanismsSchema, WriteRoot<ZelXmppSaslMechanisms, ZelXmppSaslMechanismsEncodeRoot>},
    {"ZelXmppSasl.auth", &ZelXmppSaslAuthSchema, WriteRoot<ZelXmppSaslAuth, ZelXmppSaslAuthEncodeRoot>},
    {"ZelXmppSasl.failure", &ZelXmppSaslFailureSchema, WriteRoot<ZelXmppSaslFailure, ZelXmppSaslFailureEncodeRoot>},
    {"ZelXmppSasl.text", &ZelXmppSaslTextSchema, WriteRoot<ZelXmppSaslText, ZelXmppSaslTextEncodeRoot>},
    {"ZelJingleRtpHeaderExt.rtp-hdrext", &ZelJingleRtpHdrExtRtpHdrextSchema,
     WriteRoot<ZelJingleRtpHdrExtRtpHdrext, ZelJingleRtpHdrExtRtpHdrextEncodeRoot>},
    {"ZelJingleRtcpFeedback.rtcp-fb", &ZelJingleRtpFeedbackRtcpFbSchema, WriteRoot<ZelJingleRtpFeedbackRtcpFb, ZelJingleRtpFeedbackRtcpFbEncodeRoot>},
    {"ZelJingleRtcpFeedback.rtcp-fb-trr-int", &ZelJingleRtpFeedbackRtcpFbTrrIntSchema,
     WriteRoot<ZelJingleRtpFeedbackRtcpFbTrrInt, ZelJingleRtpFeedbackRtcpFbTrrIntEncodeRoot>},
    {"ZelJingleRtp.description", &ZelJingleRtpDescriptionSchema, WriteRoot<ZelJingleRtpDescription, ZelJingleRtpDescriptionEncodeRoot>},
    {"ZelJingleSourceDesc.source", &ZelJingleSourceSchema, WriteRoot<ZelJingleSource, ZelJingleSourceEncodeRoot>},
    {"ZelJingleIceUdp.transport", &ZelJingleTransportSchema, WriteRoot<ZelJingleTransport, ZelJingleTransportEncodeRoot>},
    {"ZelJingle.jingle", &ZelJingleJingleSchema, WriteRoot<ZelJingle, ZelJingleJingleEncodeRoot>},
    {"ZelJingleSourceView.view", &ZelJingleViewSchema, WriteRoot<ZelJingleView, ZelJingleViewEncodeRoot>},
    {"ZelJingleDtls.fingerprint", &ZelJingleDtlsFingerprintSchema, WriteRoot<ZelJingleDtlsFingerprint, ZelJingleDtlsFingerprintEncodeRoot>},
    {"ZelJingleConfInfo.conference-info", &ZelJingleConferenceInfoSchema,
     WriteRoot<ZelJingleConferenceInfo, ZelJingleConferenceInfoEncodeRoot>},
    ZEL_XMPP_SIMPLE_ROOT("ZelJingleErrors.out-of-order", ZelJingleErrorOutOfOrder, ZelJingleErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelJingleErrors.tie-break", ZelJingleErrorTieBreak, ZelJingleErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelJingleErrors.unknown-session", ZelJingleErrorUnknownSession, ZelJingleErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelJingleErrors.unsupported-info", ZelJingleErrorUnsupportedInfo, ZelJingleErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppSasl.abort", ZelXmppSaslAbort, ZelXmppSaslEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppPing.ping", ZelXmppResultSetManagementPing, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppRoster.group", ZelXmppRosterGroup, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppSasl.challenge", ZelXmppSaslChallenge, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppSasl.response", ZelXmppSaslResponse, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppSasl.success", ZelXmppSaslSuccess, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.bad-request", ZelXmppStanzaErrorBadRequest, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.conflict", ZelXmppStanzaErrorConflict, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.feature-not-implemented", ZelXmppStanzaErrorFeatureNotImplemented, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.forbidden", ZelXmppStanzaErrorForbidden, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.gone", ZelXmppStanzaErrorGone, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.internal-server-error", ZelXmppStanzaErrorInternalServerError, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.item-not-found", ZelXmppStanzaErrorItemNotFound, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.jid-malformed", ZelXmppStanzaErrorJidMalformed, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.not-acceptable", ZelXmppStanzaErrorNotAcceptable, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.not-authorized", ZelXmppStanzaErrorNotAuthorized, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.not-allowed", ZelXmppStanzaErrorNotAllowed, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.payment-required", ZelXmppStanzaErrorPaymentRequired, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.policy-violation", ZelXmppStanzaErrorPolicyViolation, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.recipient-unavailable", ZelXmppStanzaErrorRecipientUnavailable, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.redirect", ZelXmppStanzaErrorRedirect, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.registration-required", ZelXmppStanzaErrorRegistrationRequired, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.remote-server-not-found", ZelXmppStanzaErrorRemoteServerNotFound, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.remote-server-timeout", ZelXmppStanzaErrorRemoteServerTimeout, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.resource-constraint", ZelXmppStanzaErrorResourceConstraint, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.service-unavailable", ZelXmppStanzaErrorServiceUnavailable, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.subscription-required", ZelXmppStanzaErrorSubscriptionRequired, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.undefined-condition", ZelXmppStanzaErrorUndefinedCondition, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzaError.unexpected-request", ZelXmppStanzaErrorUnexpectedRequest, ZelXmppStanzaErrorEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.bad-format", ZelXmppStreamErrorsBadFormat, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.bad-namespace-prefix", ZelXmppStreamErrorsBadNamespacePrefix, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.conflict", ZelXmppStreamErrorsConflict, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.connection-timeout", ZelXmppStreamErrorsConnectionTimeout, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.host-gone", ZelXmppStreamErrorsHostGone, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.host-unknown", ZelXmppStreamErrorsHostUnknown, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.improper-addressing", ZelXmppStreamErrorsImproperAddressing, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.internal-server-error", ZelXmppStreamErrorsInternalServerError, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.invalid-from", ZelXmppStreamErrorsInvalidFrom, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.invalid-id", ZelXmppStreamErrorsInvalidId, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.invalid-namespace", ZelXmppStreamErrorsInvalidNamespace, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.invalid-xml", ZelXmppStreamErrorsInvalidXml, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.not-authorized", ZelXmppStreamErrorsNotAuthorized, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.policy-violation", ZelXmppStreamErrorsPolicyViolation, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.remote-connection-failed", ZelXmppStreamErrorsRemoteConnectionFailed, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.reset", ZelXmppStreamErrorsReset, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.resource-constraint", ZelXmppStreamErrorsResourceConstraint, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.restricted-xml", ZelXmppStreamErrorsRestrictedXml, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.see-other-host", ZelXmppStreamErrorsSeeOtherHost, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.system-shutdown", ZelXmppStreamErrorsSystemShutdown, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.undefined-condition", ZelXmppStreamErrorsUndefinedCondition, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.unsupported-encoding", ZelXmppStreamErrorsUnsupportedEncoding, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.unsupported-stanza-type", ZelXmppStreamErrorsUnsupportedStanzaType, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.unsupported-version", ZelXmppStreamErrorsUnsupportedVersion, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.xml-not-well-formed", ZelXmppStreamErrorsXmlNotWellFormed, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.not-well-formed", ZelXmppStreamErrorsNotWellFormed, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreamErrors.unsupported-feature", ZelXmppStreamErrorsUnsupportedFeature, ZelXmppStreamErrorsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppTls.failure", ZelXmppTlsFailure, ZelXmppTlsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppTls.proceed", ZelXmppTlsProceed, ZelXmppTlsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppTls.required", ZelXmppTlsRequired, ZelXmppTlsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppAdvancedSearch.query", ZelXmppAdvancedSearchQuery, ZelXmppAdvancedSearchQuery),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppBind.bind", ZelXmppBindBind, ZelXmppBindMessage),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppChatState.active", ZelXmppChatStateActive, ZelXmppChatStateEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppChatState.composing", ZelXmppChatStateComposing, ZelXmppChatStateEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppChatState.gone", ZelXmppChatStateGone, ZelXmppChatStateEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppChatState.inactive", ZelXmppChatStateInactive, ZelXmppChatStateEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppChatState.paused", ZelXmppChatStatePaused, ZelXmppChatStateEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppComponentMessage.notify", ZelXmppComponentMessageNotify, ZelXmppComponentMessageNotify),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppComponentMessage.reply", ZelXmppComponentMessageReply, ZelXmppComponentMessageReply),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppComponentMessage.request", ZelXmppComponentMessageRequest, ZelXmppComponentMessageRequest),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppConference.x", ZelXmppConferenceX, ZelXmppConferenceElement),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppDelay.delay", ZelXmppDelayDelay, ZelXmppDelayElement),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppDiscoInfo.query", ZelXmppDiscoInfoQuery, ZelXmppDiscoInfoQuery),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppDiscoInfo.identity", ZelXmppDiscoInfoIdentity, ZelXmppDiscoInfoIdentity),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppDiscoInfo.feature", ZelXmppDiscoInfoFeature, ZelXmppDiscoInfoFeature),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppDiscoItems.query", ZelXmppDiscoItemsQuery, ZelXmppDiscoItemsQuery),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppDiscoItems.item", ZelXmppDiscoItemsItem, ZelXmppDiscoItemsItem),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppAddress.addresses", ZelXmppAddresses, ZelXmppAddresses),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppAddress.address", ZelXmppAddress, ZelXmppAddress),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppFecc.fecc", ZelXmppFeccFecc, ZelXmppFeccMessage),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppFraming.close", ZelXmppFramingClose, ZelXmppFramingClose),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppFraming.open", ZelXmppFramingOpen, ZelXmppFramingOpen),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppHello.hello", ZelXmppHelloHello, ZelXmppHelloHello),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppHello.identify", ZelXmppHelloIdentify, ZelXmppHelloIdentify),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMessageCursor.query", ZelXmppMessageCursorQuery, ZelXmppMessageCursorQuery),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMessageReceipts.received", ZelXmppMessageReceiptsReceived, ZelXmppMessageReceiptsReceived),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMessageReceipts.request", ZelXmppMessageReceiptsRequest, ZelXmppMessageReceiptsEmpty),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMuc.x", ZelXmppMucX, ZelXmppMucElement),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMuc.history", ZelXmppMucJoinHistory, ZelXmppMucHistory),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucAdmin.actor", ZelXmppMucAdminActor, ZelXmppMucAdminActor),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucAdmin.item", ZelXmppMucAdminItem, ZelXmppMucAdminItem),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucAdmin.query", ZelXmppMucAdminQuery, ZelXmppMucAdminQuery),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucAdmin.reason", ZelXmppMucAdminReason, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucHistory.query", ZelXmppMucHistoryQuery, ZelXmppMucHistoryQuery),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucMedia.conf", ZelXmppMucMediaConf, ZelXmppMucMediaConference),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucMedia.start", ZelXmppMucMediaStart, ZelXmppMucMediaStart),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucMedia.state", ZelXmppMucMediaState, ZelXmppMucMediaState),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucMedia.stop", ZelXmppMucMediaStop, ZelXmppMucMediaStop),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucOwner.destroy", ZelXmppMucOwnerDestroy, ZelXmppMucOwnerDestroy),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucOwner.query", ZelXmppMucOwnerQuery, ZelXmppMucOwnerQuery),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucUnique.unique", ZelXmppMucUniqueUnique, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucUser.x", ZelXmppMucUserX, ZelXmppMucUserElement),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucUser.actor", ZelXmppMucUserActor, ZelXmppMucUserActor),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucUser.decline", ZelXmppMucUserDecline, ZelXmppMucUserDecline),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucUser.destroy", ZelXmppMucUserDestroy, ZelXmppMucUserDestroy),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucUser.invite", ZelXmppMucUserInvite, ZelXmppMucUserInvite),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucUser.item", ZelXmppMucUserItem, ZelXmppMucUserItem),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucUser.reason", ZelXmppMucUserReason, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppMucUser.status", ZelXmppMucUserStatus, ZelXmppMucUserStatus),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppRoot.root", ZelXmppRootRoot, ZelXmppRoot),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreams.error", ZelXmppStreamsError, ZelXmppStreamsError),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreams.features", ZelXmppStreamsFeatures, ZelXmppStreamsFeatures),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStreams.stream", ZelXmppStreamsStream, ZelXmppStreamsMessage),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppServerStanzas.iq", ZelXmppServerIq, ZelXmppIq),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppServerStanzas.message", ZelXmppServerMessage, ZelXmppMessage),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppServerStanzas.presence", ZelXmppServerPresence, ZelXmppPresence),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzas.body", ZelXmppBody, ZelXmppBody),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzas.priority", ZelXmppPriority, ZelInt8),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzas.show", ZelXmppShow, ZelXmppShow),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzas.status", ZelXmppStatus, ZelXmppStatus),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzas.subject", ZelXmppSubject, ZelXmppSubject),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppStanzas.thread", ZelXmppThread, ZelXmppThread),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppTokenAuth.items", ZelXmppTokenAuthItems, ZelXmppTokenAuthItems),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppTokenAuth.query", ZelXmppTokenAuthQuery, ZelXmppTokenAuthQuery),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppUpdateDisco.UpdateDisco", ZelXmppUpdateDiscoUpdateDisco, ZelXmppUpdateDiscoUpdateDisco),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.ADR", ZelXmppVCardADR, ZelXmppADR),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.AGENT", ZelXmppVCardAGENT, ZelXmppAGENT),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.BBS", ZelXmppVCardBBS, ZelXmppBBS),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.BDAY", ZelXmppVCardBDAY, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.BINVAL", ZelXmppVCardBINVAL, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.CATEGORIES", ZelXmppVCardCATEGORIES, ZelXmppCATEGORIES),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.CELL", ZelXmppVCardCELL, ZelXmppCELL),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.CLASS", ZelXmppVCardCLASS, ZelXmppCLASS),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.CONFIDENTIAL", ZelXmppVCardCONFIDENTIAL, ZelXmppCONFIDENTIAL),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.CRED", ZelXmppVCardCRED, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.CTRY", ZelXmppVCardCTRY, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.DESC", ZelXmppVCardDESC, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.DOM", ZelXmppVCardDOM, ZelXmppDOM),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.EMAIL", ZelXmppVCardEMAIL, ZelXmppEMAIL),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.EXTADD", ZelXmppVCardEXTADD, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.EXTVAL", ZelXmppVCardEXTVAL, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.FAMILY", ZelXmppVCardFAMILY, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.FAX", ZelXmppVCardFAX, ZelXmppFAX),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.FN", ZelXmppVCardFN, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.GEO", ZelXmppVCardGEO, ZelXmppGEO),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.GIVEN", ZelXmppVCardGIVEN, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.HOME", ZelXmppVCardHOME, ZelXmppHOME),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.INTERNET", ZelXmppVCardINTERNET, ZelXmppINTERNET),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.INTL", ZelXmppVCardINTL, ZelXmppINTL),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.ISDN", ZelXmppVCardISDN, ZelXmppISDN),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.JABBERID", ZelXmppVCardJABBERID, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.KEY", ZelXmppVCardKEY, ZelXmppKEY),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.KEYWORD", ZelXmppVCardKEYWORD, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.LABEL", ZelXmppVCardLABEL, ZelXmppLABEL),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.LAT", ZelXmppVCardLAT, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.LINE", ZelXmppVCardLINE, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.LOCALITY", ZelXmppVCardLOCALITY, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.LOGO", ZelXmppVCardLOGO, ZelXmppLOGO),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.LON", ZelXmppVCardLON, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.MAILER", ZelXmppVCardMAILER, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.MIDDLE", ZelXmppVCardMIDDLE, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.MODEM", ZelXmppVCardMODEM, ZelXmppMODEM),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.MSG", ZelXmppVCardMSG, ZelXmppMSG),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.N", ZelXmppVCardN, ZelXmppN),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.NICKNAME", ZelXmppVCardNICKNAME, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.NOTE", ZelXmppVCardNOTE, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.NUMBER", ZelXmppVCardNUMBER, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.ORG", ZelXmppVCardORG, ZelXmppORG),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.ORGNAME", ZelXmppVCardORGNAME, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.ORGUNIT", ZelXmppVCardORGUNIT, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PAGER", ZelXmppVCardPAGER, ZelXmppPAGER),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PARCEL", ZelXmppVCardPARCEL, ZelXmppPARCEL),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PCODE", ZelXmppVCardPCODE, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PCS", ZelXmppVCardPCS, ZelXmppPCS),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PHONETIC", ZelXmppVCardPHONETIC, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PHOTO", ZelXmppVCardPHOTO, ZelXmppPHOTO),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.POBOX", ZelXmppVCardPOBOX, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.POSTAL", ZelXmppVCardPOSTAL, ZelXmppPOSTAL),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PREF", ZelXmppVCardPREF, ZelXmppPREF),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PREFIX", ZelXmppVCardPREFIX, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PRIVATE", ZelXmppVCardPRIVATE, ZelXmppPRIVATE),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PRODID", ZelXmppVCardPRODID, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.PUBLIC", ZelXmppVCardPUBLIC, ZelXmppPUBLIC),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.REGION", ZelXmppVCardREGION, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.REV", ZelXmppVCardREV, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.ROLE", ZelXmppVCardROLE, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.SORT-STRING", ZelXmppVCardSORTSTRING, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.SOUND", ZelXmppVCardSOUND, ZelXmppSOUND),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.STREET", ZelXmppVCardSTREET, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.SUFFIX", ZelXmppVCardSUFFIX, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.TEL", ZelXmppVCardTEL, ZelXmppTEL),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.TITLE", ZelXmppVCardTITLE, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.TYPE", ZelXmppVCardTYPE, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.TZ", ZelXmppVCardTZ, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.UID", ZelXmppVCardUID, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.URL", ZelXmppVCardURL, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.USERID", ZelXmppVCardUSERID, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.VERSION", ZelXmppVCardVERSION, ZelString),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.VIDEO", ZelXmppVCardVIDEO, ZelXmppVIDEO),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.VOICE", ZelXmppVCardVOICE, ZelXmppVOICE),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.WORK", ZelXmppVCardWORK, ZelXmppWORK),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.X400", ZelXmppVCardX400, ZelXmppX400),
    ZEL_XMPP_SIMPLE_ROOT("ZelXmppVCard.vCard", ZelXmppVCardVCard, ZelXmppVCard),
};

// A file of the fixtures' folder (instances or written); the folder itself for no file.
std::string InstancePath(const char *folder, const std::string &file)
{
    // ZEL_XMPP_FIXTURES has to be defined by the build as the fixtures' folder, without a need for
    // a slash at its end, since the next step adds one.
    std::string path(ZEL_XMPP_FIXTURES);
    // The folder name is appended as given, so "instances" yields the fixtures' folder followed by
    // /instances.
    path.append("/").append(folder);
    // An empty file adds no slash either, which leaves a plain folder path for opendir. With the
    // folder "written" and the file "a.xml" the path ends in /written/a.xml.
    if (!file.empty()) path.append("/").append(file);
    return path;
}

// The recorded instances hold the token namespace of a build without the setting; a build that
// sets another reads and writes them in its own.
std::string InstanceText(const std::string &path)
{
    // Binary mode keeps line ends as they are on every platform, so that the later comparison is
    // one of bytes. A file that can't be opened raises no error here; the stream just yields
    // nothing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // Copies the whole file in one go, line breaks and blanks included, which reading with >> into
    // a string would drop. When there is nothing to copy the insertion sets the fail bit of s, yet
    // str() still returns an empty string, so a missing file and an empty one look the same to the
    // caller.
    s << in.rdbuf();
    std::string text = s.str();
    // This has to stay equal to the namespace as it stands in the fixture files. If they are
    // recorded with another one, the search below finds nothing and the text is returned
    // unchanged.
    const std::string recorded = "urn:tesmo:xmpp:token-auth:0";
    // Each search resumes behind the text just put in. Starting again at the match would never end
    // if the new namespace itself began with the recorded one. The sizeof counts the closing zero
    // of the literal, hence the minus 1: for a namespace of 5 characters sizeof is 6, and after a
    // match at 10 the search goes on at 15. This needs the macro to be a string literal, as sizeof
    // a pointer would give a wrong length. In a build with the recorded namespace each match is
    // replaced by itself.
    for (std::size_t at = text.find(recorded); at != std::string::npos;
         at = text.find(recorded, at + sizeof ZELXMPPTOKENAUTH_NAMESPACE - 1))
        text.replace(at, recorded.size(), ZELXMPPTOKENAUTH_NAMESPACE);
    // Both the instance and the expected text come through here, so the two sides of the
    // comparison carry the namespace of the running build.
    return text;
}

// Adds nothing to the shared fixture; it gives the test a suite name of its own, by which it can
// be filtered. The ledger allocator used below comes with the base class.
class XmppInstances : public zeltest::XmppSchemaTest {};

// Collects the file names first, then takes each file through the same steps: find its row by
// name, parse, write, release, and compare or record. The ASSERT checks guard pointers that the
// next step would dereference and end the whole test at the first such file; the EXPECT checks let
// the remaining files run, so one pass can report several differing texts.
TEST_F(XmppInstances, EveryInstanceIsReadAndWrittenBack)
{
    // Just the presence of the variable counts: set to 0 or to nothing it still switches recording
    // on. To compare, it must be unset.
    const bool record = std::getenv("ZEL_XMPP_RECORD") != nullptr;
    // Holds bare file names without the folder, because the same name is used for the lookup in
    // the table, for the instance and for the written text. The names keep the order of readdir,
    // which isn't sorted; no file depends on the one before it, so the order affects only the
    // order of the messages.
    std::vector<std::string> files;
    // The path is a temporary that lives until the end of this statement, long enough for opendir
    // to use its characters.
    DIR *d = opendir(InstancePath("instances", "").c_str());
    // Has to come before the loop, as readdir must not be given a null directory. This is the
    // outcome when the fixtures' folder is wrong or absent.
    ASSERT_NE(d, nullptr);
    // Accepts names that end in .xml with something before it: "a.xml" has size 5 and its last
    // ".xml" at 1, which is 5 - 4, while "a.xml.bak" has it at 1 against 9 - 4 = 5 and is passed
    // over. The size test must come first. For a name of three characters such as "abc", 3 - 4
    // wraps round to npos, which is also what rfind returns when it finds nothing, and the name
    // would be accepted. The push_back copies the name, since the entry may be overwritten by the
    // next readdir.
    while (dirent *e = readdir(d))
        if (std::string(e->d_name).size() > 4 && std::string(e->d_name).rfind(".xml") == std::string(e->d_name).size() - 4)
            files.push_back(e->d_name);
    // Closed before the count is checked, so a failing ASSERT below leaves no open directory. The
    // entries are invalid from here on; the copied names are not.
    closedir(d);
    // A lower bound and not the exact number: 101 files pass, 100 do not. Without it an empty or
    // nearly empty folder would let the loop below succeed with hardly anything checked.
    ASSERT_GT(files.size(), 100u);
    // Counts the files that went through all the steps, whether or not their expectations held.
    std::size_t done = 0;
    for (const std::string &file : files) {
        // Adds the file name to each failure reported in this turn of the loop; the checks below
        // don't name the file themselves.
        SCOPED_TRACE(file);
        // Set back to null for each file, so that a name without a row can't be handled with the
        // row of the file before.
        const InstanceRoot *root = nullptr;
        // A search by rfind that may start only at position 0 is a test for a prefix. The added
        // dot ends the element name: without it "ZelXmppVCard.ORG" would also claim the instances
        // of ORGNAME and ORGUNIT, and "ZelJingleRtcpFeedback.rtcp-fb" those of rtcp-fb-trr-int.
        // The loop doesn't stop at a match, so of two rows with the same name the later would win.
        for (const InstanceRoot &r : kInstanceRoots)
            if (file.rfind(std::string(r.name) + ".", 0) == 0) root = &r;
        // Stops here because root is dereferenced from the parse onwards.
        ASSERT_NE(root, nullptr) << "an instance of an element without a writer in the table";
        // Declared in the body of the loop, so the buffer outlives the value parsed from it, which
        // is destroyed further down in the same turn.
        const std::string text = InstanceText(InstancePath("instances", file));
        // The length is passed along, so the parser gets the exact extent of the text. The result
        // is untyped; the schema of the row decides what it points to, and this is why writing and
        // destroying below must go through the same row.
        void *value = ZelXsdParseBuffer(text.data(), text.size(), root->schema, ledger);
        // A null value means the instance was refused. Nothing is left to destroy in that case,
        // and neither write nor destroy is reached with null.
        ASSERT_NE(value, nullptr);
        ZelString out;
        // Uses the same allocator as the parser, so the memory of the written text is accounted
        // for in the ledger together with that of the value. It must precede write, which expects
        // a constructed string.
        ZelStringConstructDefault(&out, ledger);
        // An EXPECT and not an ASSERT, because leaving the test at this point would skip the
        // release of both out and value.
        EXPECT_TRUE(root->write(value, &out));
        // Copied into a std::string, since out is destructed next while the text is still needed
        // for the checks and for recording.
        const std::string got = zeltest::Str(&out);
        ZelStringDestruct(&out);
        // The value is known only as void *, so the release goes through the destroy function of
        // the schema's first element, with the allocator that the parser was given. It comes after
        // the write and before the checks on the text, which need only the copy, so a mismatch
        // leaves nothing allocated.
        root->schema->elements[0]->destroy(value, ledger);
        // An element without content has to be written as an opening and a closing tag, as in
        // <a></a>, never in the short form. The search covers the whole text, not just the ends of
        // tags, and applies when recording too.
        EXPECT_EQ(got.find("/>"), std::string::npos);
        // Recording replaces the comparison alone; the lookup, the parse, the write and the check
        // above still have to succeed.
        if (record) {
            // The stream is a temporary: it empties or creates the file, takes the text and closes
            // at the end of the statement. It creates no folder, so written must exist already.
            // The text goes out in the namespace of the build that records, as InstanceText
            // replaces it only on reading. Texts whose instance has been removed are not deleted.
            std::ofstream(InstancePath("written", file), std::ios::binary) << got;
        } else {
            // Compares byte for byte, so a change in attribute order, quoting or blanks fails even
            // where the XML means the same. If no text was recorded for the instance the expected
            // side is empty, and the file fails as soon as anything was written.
            EXPECT_EQ(got, InstanceText(InstancePath("written", file)));
        }
        // Reached also after a failed EXPECT, but not after a failed ASSERT, which returns from
        // the test at once.
        ++done;
    }
    // Ties the end of the loop to the list gathered at the start: a continue added above that
    // skipped some files would show up here as a smaller count.
    EXPECT_EQ(done, files.size());
}

} // namespace
