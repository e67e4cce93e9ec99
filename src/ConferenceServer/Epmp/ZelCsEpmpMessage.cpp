// Received EPMP messages: one document parsed with the schema's parse entry, its base information
// recorded, and one getter per command and acknowledgement that checks the kind and hands out
// pointers into the parsed document. Every byte is the manager's: a document that parses but
// lacks what a getter needs gives false, never a read of something absent.
#include "ConferenceServer/Epmp/ZelCsEpmpInternal.h"

namespace {

using zel::csepmp::Allocator;

// Kinds of the command and acknowledgement choices.
enum : ZelInt {
    // The numbers are positions in the command choice and are compared with what
    // ZelCsEpmpParserCommandGetChoice returned, so the order matters: kStartRing is 5 because it
    // stands fifth, and kReset is 11. An enumerator put in between would shift those after it. The
    // part after the k must equal the suffix of the parser's getter, because ZEL_CSEPMP_COMMAND
    // pastes both from one word.
    kConnect = 1,
    kStartUpdates,
    kJoinConf,
    kLeaveConf,
    kStartRing,
    kStopRing,
    kStartAlert,
    kStopAlert,
    kEndpointStatus,
    kAppMsg,
    kReset,
};
// This numbering starts again at 1, so kJoinAck equals kConnect. A kind means something only
// together with the message type, and Alternative therefore compares both.
enum : ZelInt {
    kJoinAck = 1,
    kExitAck,
    kHeartbeatAck,
    kEndpointChangedAck,
    kAppEventAck,
    kConnCheckAck,
};

// Adding 5 skips the "ZelCs" in front of the name: "ZelCsEpmpMessageConstruct" is logged as
// "EpmpMessageConstruct failed - ...". The name passed in must therefore have at least five
// characters.
void Failed(const char *function, const char *why)
{
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_ERROR, function, "%s failed - %s", function + 5, why);
}

// Clears what a failed construct pointed at, so that the record owns nothing.
ZelCsEpmpMessage *Refuse(ZelCsEpmpMessage *msg, const char *why)
{
    // The check lets a failed parse, which left nothing to release, take the same path as a
    // document that parsed but is refused later. The other fields point into the document, so they
    // are cleared along with it.
    if (msg->parsed != nullptr) ZelCsEpmpParserParsedMessageDestruct(msg->parsed);
    msg->parsed = nullptr;
    msg->content = nullptr;
    msg->version = nullptr;
    msg->senderId = nullptr;
    msg->messageId = nullptr;
    msg->messageType = 0;
    msg->subType = 0;
    msg->body = nullptr;
    Failed("ZelCsEpmpMessageConstruct", why);
    // The NULL is the constructor's own result, which lets each failing step there be a single
    // return statement.
    return nullptr;
}

// The inner choice of a content value of types 1 to 4 and its kind; false when the value or
// its choice holds no record.
template <typename Outer, typename Inner>
bool InnerChoice(const Outer *outer, const Inner *(*get)(const Outer *), ZelUint32 (*kind)(const Inner *),
                 const void **body, ZelInt *subType)
{
    // Stops before get is called, so the parser's reader is not handed a NULL value.
    if (outer == nullptr) return false;
    const Inner *inner = get(outer);
    // A handle can exist without a record behind it. The kind is asked for only when there is a
    // record, and body and subType stay as they were on refusal.
    if (inner == nullptr || inner->sp.object == nullptr) return false;
    *body = inner;
    *subType = ZelInt(kind(inner));
    // The kind is not compared with the known ones here. A command the schema does not name has
    // kind 12 and still makes a valid record; the command getters then refuse it, since their
    // kinds end at 11.
    return true;
}

// Step 1 and 2 of every getter: the message is of the getter's kind, then the alternative of
// the choice; NULL (logged) otherwise.
template <typename Choice, typename V>
const V *Alternative(const ZelCsEpmpMessage *msg, bool outputsGiven, ZelInt type, ZelInt subType,
                     const char *function, const char *choiceGetter, const V *(*get)(const Choice *))
{
    // Missing outputs arrive as one flag and are refused together with a wrong kind, under the
    // same log text. An absent document is refused as well, which covers a record already
    // destructed or never filled.
    if (msg == nullptr || !outputsGiven || msg->parsed == nullptr || msg->messageType != type ||
        msg->subType != subType || msg->body == nullptr) {
        Failed(function, "wrong message type.");
        return nullptr;
    }
    // body is an untyped pointer, so this cast holds only because messageType was compared first:
    // the constructor stores a Command there for type 1 and an Acknowledgement for type 4.
    const V *v = get(static_cast<const Choice *>(msg->body));
    // The kind matched but the reader gave nothing. The text names the parser's getter, so the log
    // tells this case apart from a wrong message type.
    if (v == nullptr) {
        ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_ERROR, function, "%s failed - %s failed.", function + 5, choiceGetter);
        return nullptr;
    }
    return v;
}

// Fixes the choice type and message type 1, while V is deduced from the getter passed in, so a
// getter cannot receive a record of another command's type.
template <typename V>
const V *Command(const ZelCsEpmpMessage *msg, bool outputsGiven, ZelInt subType, const char *function,
                 const char *choiceGetter, const V *(*get)(const ZelCsEpmpParserCommand *))
{
    return Alternative<ZelCsEpmpParserCommand, V>(msg, outputsGiven, ZELCSEPMP_MessageType_Command, subType, function,
                                                  choiceGetter, get);
}

// The same for type 4. The kind must come from the enumeration whose names end in Ack.
template <typename V>
const V *Acknowledgement(const ZelCsEpmpMessage *msg, bool outputsGiven, ZelInt subType, const char *function,
                         const char *choiceGetter, const V *(*get)(const ZelCsEpmpParserAcknowledgement *))
{
    return Alternative<ZelCsEpmpParserAcknowledgement, V>(msg, outputsGiven, ZELCSEPMP_MessageType_Acknowledgement,
                                                          subType, function, choiceGetter, get);
}

// Returns false so that a getter can log and leave in one statement. By then the getter may have
// written some outputs, so a caller should read them only after true.
bool RequiredMissing(const char *function)
{
    Failed(function, "required parameters missing.");
    return false;
}

// One word yields four matching names: JoinConf gives kJoinConf, the two function names for the
// log, and ZelCsEpmpParserCommandGetJoinConf itself. It expects a parameter called msg where it is
// used.
#define ZEL_CSEPMP_COMMAND(X, outputsGiven)                                                                       \
    Command(msg, (outputsGiven), k##X, "ZelCsEpmpMessageGetCommand" #X, "ZelCsEpmpParserCommandGet" #X,            \
            ZelCsEpmpParserCommandGet##X)
// Works like the command macro, with Ack appended to the kind: Join gives kJoinAck but still calls
// ZelCsEpmpParserAcknowledgementGetJoin.
#define ZEL_CSEPMP_ACKNOWLEDGEMENT(X, outputsGiven)                                                               \
    Acknowledgement(msg, (outputsGiven), k##X##Ack, "ZelCsEpmpMessageGetAcknowledgement" #X,                        \
                    "ZelCsEpmpParserAcknowledgementGet" #X, ZelCsEpmpParserAcknowledgementGet##X)

} // namespace

extern "C" {

// The record needs no initialisation, since each field is set before it is read. For the same
// reason a record that still owns a document must be destructed before it is used again: parsed is
// overwritten without a release.
ZelCsEpmpMessage *ZelCsEpmpMessageConstruct(ZelCsEpmpMessage *msg, const char *xml, ZelUint length)
{
    if (msg == nullptr || xml == nullptr) {
        // Clearing parsed is enough here, because the destructor and the getters look at it before
        // they follow another pointer.
        if (msg != nullptr) msg->parsed = nullptr;
        Failed("ZelCsEpmpMessageConstruct", "required parameters missing.");
        return nullptr;
    }
    msg->parsed = ZelCsEpmpParserMessageCreateFromXml(xml, length, Allocator());
    // parsed is NULL at this point, so Refuse only clears the fields and logs.
    if (msg->parsed == nullptr) return Refuse(msg, "ZelCsEpmpParserMessageCreateFromXml failed.");
    msg->version = ZelCsEpmpParserMessageGetVersion(msg->parsed);
    msg->senderId = ZelCsEpmpParserMessageGetSenderId(msg->parsed);
    msg->messageId = ZelCsEpmpParserMessageGetMessageId(msg->parsed);
    msg->content = ZelCsEpmpParserMessageGetContent(msg->parsed);
    // Set before the switch, since an error message has no inner choice and would otherwise leave
    // whatever the caller's memory held.
    msg->body = nullptr;
    msg->subType = 0;
    // These four are needed by every message. The check has to precede the log record below, which
    // reads through messageId.
    if (msg->version == nullptr || msg->senderId == nullptr || msg->messageId == nullptr || msg->content == nullptr)
        return Refuse(msg, "base information missing from message.");
    // Content without a record becomes type 0. Like a kind above 5, it matches no case below and
    // the message is refused.
    msg->messageType = msg->content->sp.object != nullptr ? ZelInt(ZelCsEpmpParserContentGetChoice(msg->content)) : 0;
    // Logged before the contents are examined, so a message refused further down still shows its
    // sender and id at DEBUG.
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, "ZelCsEpmpMessageConstruct",
                   "Constructing Message %p from xml (version:%s, senderId:%s, messageId:%lu, messageType:%d).",
                   static_cast<void *>(msg), ZelStringCStr(msg->version), ZelStringCStr(msg->senderId),
                   static_cast<unsigned long>(*msg->messageId), msg->messageType);
    // Stays false unless a case finds contents, which is how unknown types end in the refusal
    // after the switch.
    bool contents = false;
    switch (msg->messageType) {
    case ZELCSEPMP_MessageType_Command:
        // The content holds a container and the container holds the choice. body receives the
        // address of that inner choice, which lives inside the parsed document.
        contents = InnerChoice(ZelCsEpmpParserContentGetCommand(msg->content), ZelCsEpmpParserCommandsGetCommand,
                               ZelCsEpmpParserCommandGetChoice, &msg->body, &msg->subType);
        break;
    case ZELCSEPMP_MessageType_Response:
        // Responses and notifications are only classified here; the getters further down read
        // types 1 and 4.
        contents = InnerChoice(ZelCsEpmpParserContentGetResponse(msg->content), ZelCsEpmpParserResponsesGetResponse,
                               ZelCsEpmpParserResponseGetChoice, &msg->body, &msg->subType);
        break;
    case ZELCSEPMP_MessageType_Notification:
        contents = InnerChoice(ZelCsEpmpParserContentGetNotification(msg->content),
                               ZelCsEpmpParserNotificationsGetNotification, ZelCsEpmpParserNotificationGetChoice,
                               &msg->body, &msg->subType);
        break;
    case ZELCSEPMP_MessageType_Acknowledgement:
        contents = InnerChoice(ZelCsEpmpParserContentGetAcknowledgement(msg->content),
                               ZelCsEpmpParserAcknowledgementsGetAcknowledgement, ZelCsEpmpParserAcknowledgementGetChoice,
                               &msg->body, &msg->subType);
        break;
    case ZELCSEPMP_MessageType_MessageError: {
        const ZelCsEpmpParserMessageErrorType *error = ZelCsEpmpParserContentGetMessageError(msg->content);
        // The error number takes the place of a kind and body stays NULL. Number 0 is a real error
        // (BadVersion), so success depends on the pointer and not on the number.
        if (error != nullptr) msg->subType = ZelInt(*error);
        contents = error != nullptr;
        break;
    }
    default: break;
    }
    // From here on a document exists, so refusing also releases it.
    if (!contents) return Refuse(msg, "could not get message contents.");
    return msg;
}

void ZelCsEpmpMessageDestruct(ZelCsEpmpMessage *msg)
{
    // parsed doubles as the mark of a live record, which is what makes a second call harmless.
    if (msg == nullptr || msg->parsed == nullptr) return;
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, "ZelCsEpmpMessageDestruct", "Destructing Message %p.", static_cast<void *>(msg));
    ZelCsEpmpParserParsedMessageDestruct(msg->parsed);
    // The other fields keep their old addresses, which are no longer valid. Only this NULL keeps
    // the getters from following them.
    msg->parsed = nullptr;
}

ZelBool ZelCsEpmpMessageGetInfo(const ZelCsEpmpMessage *msg, const ZelString **version, const ZelString **senderId,
                                ZelUint *messageId, ZelInt *messageType)
{
    // All outputs are required and are checked before the first write, so a refusal leaves them
    // untouched. Unlike the command getters, this one logs nothing. messageId can be read
    // afterwards because the constructor refuses a message without one.
    if (msg == nullptr || version == nullptr || senderId == nullptr || messageId == nullptr || messageType == nullptr ||
        msg->parsed == nullptr)
        return false;
    *version = msg->version;
    *senderId = msg->senderId;
    *messageId = *msg->messageId;
    *messageType = msg->messageType;
    return true;
}

ZelBool ZelCsEpmpMessageGetCommandConnect(const ZelCsEpmpMessage *msg, const ZelString **endpointId)
{
    const ZelCsEpmpParserConnectCom *v = ZEL_CSEPMP_COMMAND(Connect, endpointId != nullptr);
    if (v == nullptr) return false;
    *endpointId = ZelCsEpmpParserConnectComGetEndpointId(v);
    // The output has been written by now, so after this refusal it holds NULL.
    if (*endpointId == nullptr) return RequiredMissing("ZelCsEpmpMessageGetCommandConnect");
    return true;
}

ZelBool ZelCsEpmpMessageGetCommandStartUpdates(const ZelCsEpmpMessage *msg)
{
    // The command has no members to hand out, so a matching kind is the whole answer.
    return ZEL_CSEPMP_COMMAND(StartUpdates, true) != nullptr;
}

ZelBool ZelCsEpmpMessageGetCommandJoinConf(const ZelCsEpmpMessage *msg, const ZelString **conferenceId,
                                           const ZelString **displayName, ZelBool *resume, const ZelString **routerId,
                                           const ZelString **routerAddress, const ZelString **routerInfo,
                                           const ZelDataBuffer **appInfo)
{
    // All seven outputs must be given, also those of optional members. Folding the checks into one
    // flag makes Alternative refuse before anything is written.
    const bool given = conferenceId != nullptr && displayName != nullptr && resume != nullptr && routerId != nullptr &&
                       routerAddress != nullptr && routerInfo != nullptr && appInfo != nullptr;
    const ZelCsEpmpParserJoinConfCom *v = ZEL_CSEPMP_COMMAND(JoinConf, given);
    if (v == nullptr) return false;
    *conferenceId = ZelCsEpmpParserJoinConfComGetConferenceId(v);
    *displayName = ZelCsEpmpParserJoinConfComGetDisplayName(v);
    *routerId = ZelCsEpmpParserJoinConfComGetRouterId(v);
    *routerAddress = ZelCsEpmpParserJoinConfComGetRouterAddress(v);
    *routerInfo = ZelCsEpmpParserJoinConfComGetRouterInfo(v);
    *appInfo = ZelCsEpmpParserJoinConfComGetAppInfo(v);
    // The flag is read through a pointer to tell "false" from "missing". RouterAddress, RouterInfo
    // and AppInfo may be NULL without failing the call, and resume is written only once the four
    // required members are there.
    const ZelBool *resumed = ZelCsEpmpParserJoinConfComGetResume(v);
    if (*conferenceId == nullptr || *displayName == nullptr || resumed == nullptr || *routerId == nullptr)
        return RequiredMissing("ZelCsEpmpMessageGetCommandJoinConf");
    *resume = *resumed;
    return true;
}

ZelBool ZelCsEpmpMessageGetCommandLeaveConf(const ZelCsEpmpMessage *msg)
{
    return ZEL_CSEPMP_COMMAND(LeaveConf, true) != nullptr;
}

ZelBool ZelCsEpmpMessageGetCommandStartRing(const ZelCsEpmpMessage *msg, const ZelString **source, ZelUint *duration,
                                            const ZelDataBuffer **ringInfo)
{
    const ZelCsEpmpParserStartRingCom *v =
        ZEL_CSEPMP_COMMAND(StartRing, source != nullptr && duration != nullptr && ringInfo != nullptr);
    if (v == nullptr) return false;
    *source = ZelCsEpmpParserStartRingComGetSource(v);
    *ringInfo = ZelCsEpmpParserStartRingComGetRingInfo(v);
    // An absent duration and a written 0 both come out as 0, so the caller cannot tell them apart.
    const ZelUint *d = ZelCsEpmpParserStartRingComGetDuration(v);
    *duration = d != nullptr ? *d : 0;
    // Only the source is required; ringInfo may be NULL on success.
    if (*source == nullptr) return RequiredMissing("ZelCsEpmpMessageGetCommandStartRing");
    return true;
}

ZelBool ZelCsEpmpMessageGetCommandStopRing(const ZelCsEpmpMessage *msg)
{
    return ZEL_CSEPMP_COMMAND(StopRing, true) != nullptr;
}

ZelBool ZelCsEpmpMessageGetCommandStartAlert(const ZelCsEpmpMessage *msg, const ZelString **target,
                                             const ZelDataBuffer **alertInfo)
{
    const ZelCsEpmpParserStartAlertCom *v = ZEL_CSEPMP_COMMAND(StartAlert, target != nullptr && alertInfo != nullptr);
    if (v == nullptr) return false;
    *target = ZelCsEpmpParserStartAlertComGetTarget(v);
    *alertInfo = ZelCsEpmpParserStartAlertComGetAlertInfo(v);
    // alertInfo is optional and may be NULL when the call succeeds.
    if (*target == nullptr) return RequiredMissing("ZelCsEpmpMessageGetCommandStartAlert");
    return true;
}

ZelBool ZelCsEpmpMessageGetCommandStopAlert(const ZelCsEpmpMessage *msg, ZelCsEpmpParserStopAlertReasonType *reason)
{
    const ZelCsEpmpParserStopAlertCom *v = ZEL_CSEPMP_COMMAND(StopAlert, reason != nullptr);
    if (v == nullptr) return false;
    const ZelCsEpmpParserStopAlertReasonType *r = ZelCsEpmpParserStopAlertComGetReasonCode(v);
    // Only a missing code fails. A text the schema does not know is read by the parser as the
    // number past the known ones, so the caller can receive that value together with true.
    if (r == nullptr) return RequiredMissing("ZelCsEpmpMessageGetCommandStopAlert");
    *reason = *r;
    return true;
}

ZelBool ZelCsEpmpMessageGetCommandEndpointStatus(const ZelCsEpmpMessage *msg)
{
    return ZEL_CSEPMP_COMMAND(EndpointStatus, true) != nullptr;
}

ZelBool ZelCsEpmpMessageGetCommandAppMsg(const ZelCsEpmpMessage *msg, const ZelDataBuffer **appMsg)
{
    const ZelCsEpmpParserAppMsgCom *v = ZEL_CSEPMP_COMMAND(AppMsg, appMsg != nullptr);
    if (v == nullptr) return false;
    *appMsg = ZelCsEpmpParserAppMsgComGetAppMsg(v);
    if (*appMsg == nullptr) return RequiredMissing("ZelCsEpmpMessageGetCommandAppMsg");
    return true;
}

ZelBool ZelCsEpmpMessageGetCommandReset(const ZelCsEpmpMessage *msg, ZelCsEpmpParserResetReasonType *resetType)
{
    const ZelCsEpmpParserResetCom *v = ZEL_CSEPMP_COMMAND(Reset, resetType != nullptr);
    if (v == nullptr) return false;
    const ZelCsEpmpParserResetReasonType *r = ZelCsEpmpParserResetComGetResetType(v);
    // As with StopAlert, an unknown text still counts as present: "Reboot" with a capital arrives
    // as the unknown number, not as a failure.
    if (r == nullptr) return RequiredMissing("ZelCsEpmpMessageGetCommandReset");
    *resetType = *r;
    return true;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementJoin(const ZelCsEpmpMessage *msg, ZelCsEpmpParserRejectCodeType *rejectCode,
                                               const ZelString **version, const ZelString **sessionId,
                                               const ZelString **participantId)
{
    const bool given = rejectCode != nullptr && version != nullptr && sessionId != nullptr && participantId != nullptr;
    const ZelCsEpmpParserJoinAck *v = ZEL_CSEPMP_ACKNOWLEDGEMENT(Join, given);
    if (v == nullptr) return false;
    // A missing code comes out as 0, the number of "OK". An unknown text is present and comes out
    // as the number past the texts, so it is not mistaken for acceptance.
    const ZelCsEpmpParserRejectCodeType *code = ZelCsEpmpParserJoinAckGetRejectCode(v);
    *rejectCode = code != nullptr ? *code : 0;
    *version = ZelCsEpmpParserJoinAckGetVersion(v);
    *sessionId = ZelCsEpmpParserJoinAckGetSessionId(v);
    *participantId = ZelCsEpmpParserJoinAckGetParticipantId(v);
    // participantId is not checked, so it may be NULL when the call succeeds.
    if (*version == nullptr || *sessionId == nullptr) return RequiredMissing("ZelCsEpmpMessageGetAcknowledgementJoin");
    return true;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementExit(const ZelCsEpmpMessage *msg)
{
    return ZEL_CSEPMP_ACKNOWLEDGEMENT(Exit, true) != nullptr;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementHeartbeat(const ZelCsEpmpMessage *msg, ZelCsEpmpParserHeartbeatStatusType *status)
{
    // Cleared before the kind is checked, so a refused call leaves 0 instead of the caller's old
    // value. The pointer needs its own test because the outputs are judged only on the next step.
    if (status != nullptr) *status = 0;
    const ZelCsEpmpParserHeartbeatAck *v = ZEL_CSEPMP_ACKNOWLEDGEMENT(Heartbeat, status != nullptr);
    if (v == nullptr) return false;
    const ZelCsEpmpParserHeartbeatStatusType *s = ZelCsEpmpParserHeartbeatAckGetHeartbeatStatus(v);
    if (s != nullptr) *status = *s;
    // A missing status is no failure: the caller gets true and 0.
    return true;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementEndpointChanged(const ZelCsEpmpMessage *msg,
                                                          ZelCsEpmpParserResultCodeType *resultCode)
{
    // The same order as for the heartbeat: the output is 0 after a refusal and also when the
    // acknowledgement carries no code.
    if (resultCode != nullptr) *resultCode = 0;
    const ZelCsEpmpParserEndpointChangedAck *v = ZEL_CSEPMP_ACKNOWLEDGEMENT(EndpointChanged, resultCode != nullptr);
    if (v == nullptr) return false;
    const ZelCsEpmpParserResultCodeType *code = ZelCsEpmpParserEndpointChangedAckGetResultCode(v);
    if (code != nullptr) *resultCode = *code;
    return true;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementAppEvent(const ZelCsEpmpMessage *msg, ZelCsEpmpParserResultCodeType *resultCode)
{
    // Cleared first here too, so the old value does not survive a wrong message type.
    if (resultCode != nullptr) *resultCode = 0;
    const ZelCsEpmpParserAppEventAck *v = ZEL_CSEPMP_ACKNOWLEDGEMENT(AppEvent, resultCode != nullptr);
    if (v == nullptr) return false;
    const ZelCsEpmpParserResultCodeType *code = ZelCsEpmpParserAppEventAckGetResultCode(v);
    if (code != nullptr) *resultCode = *code;
    return true;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementConnCheck(const ZelCsEpmpMessage *msg)
{
    return ZEL_CSEPMP_ACKNOWLEDGEMENT(ConnCheck, true) != nullptr;
}

} // extern "C"
