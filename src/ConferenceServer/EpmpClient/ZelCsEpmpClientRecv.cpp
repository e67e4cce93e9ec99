// The EPMP client's receiving half: received messages taken apart and checked (version, sender,
// the manager's certificate), commands dispatched to the owner, acknowledgements matched with the
// requests that wait for them, protocol faults answered with a MessageError, incoming Connects
// turned into the manager contact.
#include <cstring>

#include "ConferenceServer/EpmpClient/ZelCsEpmpClient.h"
#include "ConferenceServer/EpmpClient/ZelCsEpmpClientInternal.h"
#include "ConferenceServer/Tls/ZelCsTlsCert.h"

using namespace zel::csepmpclient;

namespace {

// Turns a command's sub-type into its name for the log. The table starts at sub-type 1, so the
// index is kind - 1: 1 gives "Connect", 11 gives "Reset", while 0 or 12 falls outside the range
// check and gives "UNKNOWN". The order must stay that of the case numbers in ProcessCommand, or
// the log names the wrong command.
const char *CommandName(ZelInt kind)
{
    static const char *const kNames[] = {"Connect",    "StartUpdates",   "JoinConf", "LeaveConf", "StartRing", "StopRing",
                                         "StartAlert", "StopAlert", "EndpointStatus", "AppMsg",    "Reset"};
    return kind >= 1 && kind <= 11 ? kNames[kind - 1] : "UNKNOWN";
}

// The same lookup for requests and their acknowledgements, in the order of the
// ZELCSEPMPCLIENT_Request_ values: 3 gives "Heartbeat", 7 gives "UNKNOWN". A new request kind
// needs an entry here and a wider upper bound.
const char *RequestName(ZelInt kind)
{
    static const char *const kNames[] = {"Join", "Exit", "Heartbeat", "EndpointChanged", "AppEvent", "ConnCheck"};
    return kind >= 1 && kind <= 6 ? kNames[kind - 1] : "UNKNOWN";
}

const char *Ep(const ZelCsEpmpClient *client) { return ZelStringCStr(&client->epId); }

// Accepts an absent contact, because messages from connections without one are logged through it
// as well. The text belongs to the contact and lives no longer than it does.
const char *ContactId(const ZelCsContactMgrContact *contact)
{
    return contact != nullptr ? ZelStringCStr(&contact->id) : "NULL";
}

// Compares by address, not by id, so a replaced contact is told apart from its successor even if
// both carry the same manager id. The explicit null test keeps a missing contact from matching a
// client that has no manager contact. The answer holds for the moment the mutex was held.
bool IsManagerContact(ZelCsEpmpClient *client, const ZelCsContactMgrContact *contact)
{
    ZelMutexLock(&client->mutex);
    const bool is = contact != nullptr && client->managerContact == contact;
    ZelMutexUnlock(&client->mutex);
    return is;
}

// Takes the contact out of the contact manager and then gives up the client's reference to it;
// null is a no-op. Callers first clear managerContact and release the mutex: dropping a contact
// can end its pending requests through ZelCsEpmpClientContactRequestTimeout, which calls the owner
// and must find the contact no longer current.
void DeleteContact(ZelCsEpmpClient *client, ZelCsContactMgrContact *contact)
{
    if (contact == nullptr) return;
    ZelCsContactMgrDeleteContact(&client->contactMgr, contact);
    ZelCsContactMgrContactDestroy(contact);
}

// Builds the answer to a Connect and sends it on the connection the Connect came on, with the same
// message id. False means that the text could not be built or that the send failed; the caller
// can't tell which. The string is destructed only once its construction succeeded.
ZelBool SendConnectResponse(ZelCsEpmpClient *client, ZelCsConnMgrConn *connection, ZelUint32 messageId, bool ok)
{
    ZelString xml;
    if (ZelCsEpmpConnectResponseConstruct(&xml, messageId, &client->epId, ok) == nullptr) return false;
    const ZelBool sent = ZelCsConnMgrConnSendMsg(connection, reinterpret_cast<const ZelUint8 *>(ZelStringCStr(&xml)),
                                                 ZelStringLength(&xml));
    ZelStringDestruct(&xml);
    return sent;
}

// Reports a request as unanswered through the callback that belongs to its kind, with received
// false and the other values 0 or null. The kind must be that of the request, not of whatever
// arrived, since userArg is what the owner passed with that request. It calls the owner, so the
// client's mutex must not be held here.
void SignalNoAck(ZelCsEpmpClient *client, ZelInt32 kind, void *userArg)
{
    const ZelCsEpmpClientCallbacks &cb = client->callbacks;
    void *const context = client->context;
    switch (kind) {
    case ZELCSEPMPCLIENT_Request_Join: cb.joinAck(client, context, userArg, false, 0, nullptr, nullptr, nullptr); break;
    case ZELCSEPMPCLIENT_Request_Exit: cb.exitAck(client, context, userArg, false); break;
    case ZELCSEPMPCLIENT_Request_Heartbeat: cb.heartbeatAck(client, context, userArg, false, 0); break;
    case ZELCSEPMPCLIENT_Request_EndpointChanged: cb.endpointChangedAck(client, context, userArg, false, 0); break;
    case ZELCSEPMPCLIENT_Request_AppEvent: cb.appEventAck(client, context, userArg, false, 0); break;
    case ZELCSEPMPCLIENT_Request_ConnCheck:
        // connCheckAck is the one callback that may be unset, hence the test here and not in the
        // cases above.
        if (cb.connCheckAck != nullptr) cb.connCheckAck(client, context, userArg, false, nullptr, nullptr);
        break;
    default: break;
    }
}

// The Connect command on the manager contact: answered; a Connect naming another endpoint is
// told to the owner.
void ProcessConnect(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command, const ZelCsEpmpMessage *msg,
                    const ZelString *senderId)
{
    const ZelString *endpointId = nullptr;
    if (!ZelCsEpmpMessageGetCommandConnect(msg, &endpointId)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: Command from %s could not be processed, responding with BadMessage.",
                             Ep(client), ZelStringCStr(senderId));
        SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_BADMESSAGE);
        return;
    }
    // The contact already exists here, so a Connect naming this endpoint changes nothing and only
    // gets its positive answer. With another name the answer is negative, and the owner hears of
    // it with ok false; the contact itself is left in place.
    const bool ok = ZelStringEqual(endpointId, &client->epId);
    SendConnectResponse(client, command->connection, command->messageId, ok);
    if (ok) return;
    ZelString local;
    const ZelString *localAddress = ZelCsConnMgrConnGetLocalAddressStr(command->connection, &local);
    client->callbacks.connect(client, client->context, endpointId, senderId, localAddress, false);
    // The address string is constructed only when the call above returned non-null, so it is
    // destructed only then. The owner has been given the null in the other case.
    if (localAddress != nullptr) ZelStringDestruct(&local);
}

// A Connect on a connection no contact owns.
void ProcessIncomingConnect(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command,
                            const ZelCsEpmpMessage *msg, const ZelString *senderId)
{
    const ZelString *endpointId = nullptr;
    if (!ZelCsEpmpMessageGetCommandConnect(msg, &endpointId)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: Command from %s could not be processed, responding with BadMessage.",
                             Ep(client), ZelStringCStr(senderId));
        SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_BADMESSAGE);
        return;
    }
    // A Connect for another endpoint is not rejected at once: it passes the same checks below,
    // gets a negative ConnectResponse rather than a MessageError, and reaches the owner with ok
    // false. No contact is made for it.
    const bool ok = ZelStringEqual(endpointId, &client->epId);
    const char *sender = ZelStringCStr(senderId);
    // The mutex stays held from these checks until the new contact is stored and the answer sent,
    // so two Connects arriving together can't both find managerContact empty and each create one.
    // Each early exit has to unlock before it sends its error.
    ZelMutexLock(&client->mutex);
    // With a manager address set, the client opens the connection itself, so an incoming Connect
    // is refused with BadConnection whatever endpoint it names.
    if (client->tmAddress != nullptr) {
        ZelMutexUnlock(&client->mutex);
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                             "EpmpClient %s: incoming connection from %s not allowed, responding with BadConnection.",
                             Ep(client), sender);
        SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_BADCONNECTION);
        return;
    }
    // There is one manager contact at a time, and a second manager gets BadSenderId. A known
    // contact that merely returns on a new connection doesn't come this way, as ProcessCommandMsg
    // finds it by its sender id first. The log line reads the id of the current contact, which is
    // why the unlock follows it.
    if (client->managerContact != nullptr) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                             "EpmpClient %s: incoming connection from %s when one already exists to %s, responding with BadSenderId.",
                             Ep(client), sender, ZelStringCStr(&client->managerContact->id));
        ZelMutexUnlock(&client->mutex);
        SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_BADSENDERID);
        return;
    }
    // Fetched before a contact is made, so that a failure here leaves nothing to undo. From this
    // point on, each way out has to destruct the string.
    ZelString local;
    const ZelString *localAddress = ZelCsConnMgrConnGetLocalAddressStr(command->connection, &local);
    if (localAddress == nullptr) {
        ZelMutexUnlock(&client->mutex);
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                             "EpmpClient %s: GetConnLocalAddressStr failed on incoming connection from %s, responding with SysError.",
                             Ep(client), sender);
        SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_SYSERROR);
        return;
    }
    if (ok) {
        // Without a configured address the incoming connection decides whether the manager link is
        // secure, and the new contact is created with the same setting.
        client->secure = command->connection->isSecure;
        ZelCsContactMgrContact *contact = ZelCsContactMgrNewContact(&client->contactMgr, senderId, client->secure, client);
        if (contact == nullptr) {
            ZelMutexUnlock(&client->mutex);
            ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                                 "EpmpClient %s: ContactMgrNewContact failed on incoming connection from %s, responding with SysError.",
                                 Ep(client), sender);
            SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_SYSERROR);
            ZelStringDestruct(&local);
            return;
        }
        client->managerContact = contact;
        // Binds the connection to the new contact, so that later messages on it arrive with a
        // contact instead of as unassociated ones. If this fails, managerContact is cleared under
        // the mutex before the contact is deleted, and the client is again ready for another
        // Connect.
        if (!ZelCsContactMgrContactUseConn(contact, &client->contactMgr.connMgr, command->connection)) {
            client->managerContact = nullptr;
            ZelMutexUnlock(&client->mutex);
            DeleteContact(client, contact);
            ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                                 "EpmpClient %s: UseConnection failed on incoming connection from %s, responding with SysError.",
                                 Ep(client), sender);
            SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_SYSERROR);
            ZelStringDestruct(&local);
            return;
        }
    }
    // The answer goes out before the owner is told, so anything the owner sends from its connect
    // callback follows the ConnectResponse. The send happens under the mutex, the callback only
    // after the unlock.
    if (SendConnectResponse(client, command->connection, command->messageId, ok)) {
        ZelMutexUnlock(&client->mutex);
        client->callbacks.connect(client, client->context, endpointId, senderId, localAddress, ok);
    } else {
        // The manager never got its answer, so the contact made above is withdrawn and the owner
        // hears nothing. When ok is false no contact was made, made stays null and DeleteContact
        // does nothing.
        ZelCsContactMgrContact *made = ok ? client->managerContact : nullptr;
        if (ok) client->managerContact = nullptr;
        ZelMutexUnlock(&client->mutex);
        DeleteContact(client, made);
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                             "EpmpClient %s: ConnectResponse failed on incoming connection from %s, ignoring request.",
                             Ep(client), sender);
    }
    ZelStringDestruct(&local);
}

// The common end of ProcessCommand for a command whose values could not be read or whose sub-type
// is unknown. The manager gets a MessageError with the command's id instead of a response, and the
// owner is not called.
void BadMessage(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *command, const ZelString *senderId)
{
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: Command from %s could not be processed, responding with BadMessage.",
                         Ep(client), ZelStringCStr(senderId));
    SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_BADMESSAGE);
}

// Decides by contact first and by sub-type second. Without a contact only a Connect is accepted; a
// contact that is no longer the client's current one is told Disconnecting; only the current
// manager contact reaches the owner's callbacks. The caller has already verified the connection.
void ProcessCommand(const ZelCsEpmpClientCommandRef *command, ZelCsEpmpClient *client, const ZelCsEpmpMessage *msg,
                    const ZelString *senderId, ZelCsContactMgrContact *contact)
{
    const ZelInt kind = msg->subType;
    if (contact == nullptr) {
        if (kind == 1) {
            ProcessIncomingConnect(client, command, msg, senderId);
            return;
        }
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO,
                             "EpmpClient %s: Did not receive Connect message from new contact (%s), responding with ConnectExpected.",
                             Ep(client), ZelStringCStr(senderId));
        SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_CONNECTEXPECTED);
        return;
    }
    // Catches a contact that was replaced or dropped while its connection still delivered
    // messages. Answering Disconnecting keeps commands of a former manager from acting on the
    // endpoint.
    if (!IsManagerContact(client, contact)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: Command received on old contact (%s), responding with Disconnecting.",
                             Ep(client), ZelStringCStr(senderId));
        SendError(client, command->connection, command->messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_DISCONNECTING);
        return;
    }
    const ZelCsEpmpClientCallbacks &cb = client->callbacks;
    void *const ctx = client->context;
    // Each case reads its values first and calls the owner only if that worked, then returns. A
    // break therefore means failure and leads to BadMessage below, so a new case must return after
    // its callback, or the command would be answered with an error as well. The response is left
    // to the owner, which sends it through the matching response function.
    switch (kind) {
    case 1: ProcessConnect(client, command, msg, senderId); return;
    case 2:
        if (!ZelCsEpmpMessageGetCommandStartUpdates(msg)) break;
        cb.startUpdates(client, ctx, command);
        return;
    case 3: {
        // The getter fills these with pointers into msg, which is destructed once
        // ZelCsEpmpClientProcessMsg is done. An owner that needs the values after its callback has
        // to copy them. The same goes for the strings and buffers of the other commands.
        const ZelString *conferenceId = nullptr, *displayName = nullptr, *routerId = nullptr, *routerAddress = nullptr,
                        *routerInfo = nullptr;
        ZelBool resume = false;
        const ZelDataBuffer *appInfo = nullptr;
        if (!ZelCsEpmpMessageGetCommandJoinConf(msg, &conferenceId, &displayName, &resume, &routerId, &routerAddress,
                                                &routerInfo, &appInfo))
            break;
        cb.joinConf(client, ctx, command, conferenceId, displayName, resume, routerId, routerAddress, routerInfo, appInfo);
        return;
    }
    case 4:
        if (!ZelCsEpmpMessageGetCommandLeaveConf(msg)) break;
        cb.leaveConf(client, ctx, command);
        return;
    case 5: {
        const ZelString *source = nullptr;
        ZelUint duration = 0;
        const ZelDataBuffer *ringInfo = nullptr;
        if (!ZelCsEpmpMessageGetCommandStartRing(msg, &source, &duration, &ringInfo)) break;
        cb.startRing(client, ctx, command, source, duration, ringInfo);
        return;
    }
    case 6:
        if (!ZelCsEpmpMessageGetCommandStopRing(msg)) break;
        cb.stopRing(client, ctx, command);
        return;
    case 7: {
        const ZelString *target = nullptr;
        const ZelDataBuffer *alertInfo = nullptr;
        if (!ZelCsEpmpMessageGetCommandStartAlert(msg, &target, &alertInfo)) break;
        cb.startAlert(client, ctx, command, target, alertInfo);
        return;
    }
    case 8: {
        ZelCsEpmpParserStopAlertReasonType reason = 0;
        if (!ZelCsEpmpMessageGetCommandStopAlert(msg, &reason)) break;
        cb.stopAlert(client, ctx, command, reason);
        return;
    }
    case 9:
        if (!ZelCsEpmpMessageGetCommandEndpointStatus(msg)) break;
        cb.endpointStatus(client, ctx, command);
        return;
    case 10: {
        const ZelDataBuffer *message = nullptr;
        if (!ZelCsEpmpMessageGetCommandAppMsg(msg, &message)) break;
        cb.appMsg(client, ctx, command, message);
        return;
    }
    case 11: {
        ZelCsEpmpParserResetReasonType option = 0;
        if (!ZelCsEpmpMessageGetCommandReset(msg, &option)) break;
        cb.reset(client, ctx, command, option);
        return;
    }
    // Only logs the number; the break then leads to the same BadMessage answer as unreadable
    // values, so this case writes two log lines.
    default:
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: Unknown Command (%d) received from %s.", Ep(client),
                             static_cast<int>(kind), ZelStringCStr(senderId));
        break;
    }
    BadMessage(client, command, senderId);
}

// Verifies the connection, finds the contact the command belongs to and passes it on to
// ProcessCommand. It takes contact as null for a connection that has none yet, and then goes by
// the sender id.
void ProcessCommandMsg(ZelCsContactMgrContact *contact, ZelCsEpmpClient *client, ZelCsConnMgrConn *connection,
                       const ZelCsEpmpMessage *msg, const ZelString *senderId, ZelUint32 messageId)
{
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: %s Command received from %s.", Ep(client),
                         CommandName(msg->subType), ZelStringCStr(senderId));
    // Comes before the contact lookup, because a command on a new connection can move an existing
    // contact over to it. Checked later, a sender that has not proven its identity could take over
    // the manager's contact just by naming its id.
    if (!ZelCsEpmpClientVerifyVm(client, connection)) {
        // A command from a manager that did not prove who it is goes nowhere further.
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                             "EpmpClient %s: Security check of TesmoManager failed on command from %s, responding with BadConnection.",
                             Ep(client), ZelStringCStr(senderId));
        SendError(client, connection, messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_BADCONNECTION);
        return;
    }
    // Lives on this stack frame, which is why the owner may use the reference only during its
    // callback.
    const ZelCsEpmpClientCommandRef command = {connection, messageId};
    if (contact != nullptr) {
        ProcessCommand(&command, client, msg, senderId, contact);
        return;
    }
    // The sender id matters only here, for a connection without a contact. If a contact with that
    // id exists, the manager has come back on a new connection; if not, ProcessCommand gets null
    // and demands a Connect.
    ZelCsContactMgrContact *found = ZelCsContactMgrGetContactById(&client->contactMgr, senderId);
    if (found == nullptr) {
        ProcessCommand(&command, client, msg, senderId, nullptr);
        return;
    }
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: Notification from %s on a new connection. Switching.", Ep(client),
                         ZelStringCStr(senderId));
    // After the switch the command is handled as if it had come on the contact's own connection,
    // so a returning manager need not send a Connect first. ProcessCommand still checks that the
    // contact found is the current one.
    if (ZelCsContactMgrContactUseConn(found, &client->contactMgr.connMgr, connection)) {
        ProcessCommand(&command, client, msg, senderId, found);
    } else {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                             "EpmpClient %s: Could not switch %s to new connection, UseConnection failed, responding with BadConnection.",
                             Ep(client), ZelStringCStr(senderId));
        SendError(client, connection, messageId, ZELCSEPMPPARSERMESSAGEERRORTYPE_BADCONNECTION);
    }
    // The lookup gave a reference, which is released here whether the switch worked or not.
    ZelCsContactMgrContactDestroy(found);
}

// Matches an acknowledgement with its pending request by message id and hands the result to the
// owner. Nothing is sent back on any path: a faulty acknowledgement ends in the log and, if it had
// a request, in a callback with received false.
void ProcessAck(ZelCsContactMgrContact *contact, ZelCsEpmpClient *client, ZelCsConnMgrConn *connection,
                const ZelCsEpmpMessage *msg, const ZelString *senderId, ZelUint32 messageId)
{
    const char *sender = ZelStringCStr(senderId);
    const ZelInt kind = msg->subType;
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: %s Acknowledgement received from %s.", Ep(client),
                         RequestName(kind), sender);
    if (contact == nullptr) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpmpClient %s: acknowledgement received from unknown contact %s.",
                             Ep(client), sender);
        return;
    }
    ZelInt32 requestKind = 0;
    void *userArg = nullptr;
    // Looks the request up by id and yields its kind and the owner's userArg. An id with no
    // pending request, such as one whose time-out came first, is only logged. Once this succeeds
    // the request is over, so the paths below must report its outcome, or the owner would wait in
    // vain.
    if (!ZelCsContactMgrContactRequestComplete(contact, messageId, &requestKind, &userArg)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpmpClient %s: spurious acknowledgement received from %s.", Ep(client),
                             sender);
        return;
    }
    // The id matched, but the acknowledgement is of another kind. If request 12 was a Join and a
    // Heartbeat acknowledgement with id 12 arrives, the owner gets joinAck with received false,
    // not heartbeatAck, because userArg belongs to the Join.
    if (requestKind != kind) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: Ack mismatch. Expected a %s Ack, got a %s Ack, signaling NoAck.",
                             Ep(client), RequestName(requestKind), RequestName(kind));
        SignalNoAck(client, requestKind, userArg);
        return;
    }
    // Checked after the request was completed, so that a failed check ends the request at once as
    // unanswered instead of leaving it to its time-out.
    if (!ZelCsEpmpClientVerifyVm(client, connection)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: Security check of TesmoManager failed, signaling NoAck.",
                             Ep(client));
        SignalNoAck(client, requestKind, userArg);
        return;
    }
    const ZelCsEpmpClientCallbacks &cb = client->callbacks;
    void *const ctx = client->context;
    // Becomes true once the values were read and the result delivered. A getter that fails leaves
    // it false, and the end of the method then signals the request as unanswered, so the owner
    // doesn't get both outcomes.
    bool done = false;
    switch (kind) {
    case ZELCSEPMPCLIENT_Request_Join: {
        ZelCsEpmpParserRejectCodeType reject = 0;
        const ZelString *version = nullptr, *sessionId = nullptr, *participantId = nullptr;
        if (ZelCsEpmpMessageGetAcknowledgementJoin(msg, &reject, &version, &sessionId, &participantId)) {
            cb.joinAck(client, ctx, userArg, true, reject, version, sessionId, participantId);
            done = true;
        }
        break;
    }
    case ZELCSEPMPCLIENT_Request_Exit:
        if (ZelCsEpmpMessageGetAcknowledgementExit(msg)) {
            cb.exitAck(client, ctx, userArg, true);
            done = true;
        }
        break;
    case ZELCSEPMPCLIENT_Request_Heartbeat: {
        ZelCsEpmpParserHeartbeatStatusType status = 0;
        if (ZelCsEpmpMessageGetAcknowledgementHeartbeat(msg, &status)) {
            cb.heartbeatAck(client, ctx, userArg, true, status);
            done = true;
        }
        break;
    }
    case ZELCSEPMPCLIENT_Request_EndpointChanged: {
        ZelCsEpmpParserResultCodeType result = 0;
        if (ZelCsEpmpMessageGetAcknowledgementEndpointChanged(msg, &result)) {
            cb.endpointChangedAck(client, ctx, userArg, true, result);
            done = true;
        }
        break;
    }
    case ZELCSEPMPCLIENT_Request_AppEvent: {
        ZelCsEpmpParserResultCodeType result = 0;
        if (ZelCsEpmpMessageGetAcknowledgementAppEvent(msg, &result)) {
            cb.appEventAck(client, ctx, userArg, true, result);
            done = true;
        }
        break;
    }
    // The acknowledgement has no values of its own to pass on; the owner gets the sender id and
    // the local address of the connection instead. If that address can't be had, the check counts
    // as unanswered. An unset callback still counts as done.
    case ZELCSEPMPCLIENT_Request_ConnCheck: {
        if (!ZelCsEpmpMessageGetAcknowledgementConnCheck(msg)) break;
        ZelString local;
        const ZelString *localAddress = ZelCsConnMgrConnGetLocalAddressStr(connection, &local);
        if (localAddress == nullptr) break;
        if (cb.connCheckAck != nullptr) cb.connCheckAck(client, ctx, userArg, true, senderId, localAddress);
        ZelStringDestruct(&local);
        done = true;
        break;
    }
    default:
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: Unknown Acknowledgement (%d) received from %s.", Ep(client),
                             static_cast<int>(kind), sender);
        break;
    }
    if (done) return;
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: %s Acknowledgement from %s could not be processed, signaling NoAck.",
                         Ep(client), RequestName(kind), sender);
    SignalNoAck(client, requestKind, userArg);
}

// A MessageError answers one of the client's requests, matched by id like an acknowledgement. Its
// sub-type is the error code, so the kind to report comes from the pending request. The code is
// only logged; the owner sees received false, just as after a time-out. No error is sent in reply,
// so two sides can't go on answering each other's errors.
void ProcessError(ZelCsContactMgrContact *contact, ZelCsEpmpClient *client, const ZelCsEpmpMessage *msg,
                  const ZelString *senderId, ZelUint32 messageId)
{
    // Requests wait on a contact, so without one there is nothing this error could end.
    if (contact == nullptr) return;
    ZelInt32 requestKind = 0;
    void *userArg = nullptr;
    if (ZelCsContactMgrContactRequestComplete(contact, messageId, &requestKind, &userArg)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: %s Acknowledgement from %s is an error (%d), signaling NoAck.",
                             Ep(client), RequestName(requestKind), ZelStringCStr(senderId), static_cast<int>(msg->subType));
        SignalNoAck(client, requestKind, userArg);
    } else {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpmpClient %s: spurious error (%d) received from %s.", Ep(client),
                             static_cast<int>(msg->subType), ZelStringCStr(senderId));
    }
}

} // namespace

extern "C" {

// Entry for messages on a connection that belongs to a contact. The contact is passed on as it is,
// so the message counts as that contact's even if the sender id in it differs.
void ZelCsEpmpClientContactMsgReceived(ZelCsContactMgrContact *contact, void *client, ZelCsConnMgrConn *connection,
                                       const ZelUint8 *data, ZelUint length)
{
    auto *c = static_cast<ZelCsEpmpClient *>(client);
    if (c == nullptr) return;
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: message received from %s.", Ep(c), ContactId(contact));
    ZelCsEpmpClientProcessMsg(contact, c, connection, data, length);
}

// Entry for messages on a connection that no contact owns. The null contact makes ProcessMsg's
// helpers look for a contact by sender id, for commands, or drop the message, for acknowledgements
// and errors.
void ZelCsEpmpClientMsgReceived(ZelCsContactMgr *, void *client, ZelCsConnMgrConn *connection, const ZelUint8 *data,
                                ZelUint length)
{
    auto *c = static_cast<ZelCsEpmpClient *>(client);
    if (c == nullptr) return;
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: message received on unassociated connection %p.", Ep(c),
                         static_cast<void *>(connection));
    ZelCsEpmpClientProcessMsg(nullptr, c, connection, data, length);
}

// Ends a request that got no acknowledgement. For the current manager contact each known kind is
// reported to the owner; for a contact no longer current it depends on the kind. The request
// number isn't needed, as kind and userArg are enough to choose the callback and let the owner
// recognise its request.
void ZelCsEpmpClientContactRequestTimeout(ZelCsContactMgrContact *contact, void *client, ZelUint32, ZelInt32 requestType,
                                          void *userArg)
{
    auto *c = static_cast<ZelCsEpmpClient *>(client);
    if (contact == nullptr || c == nullptr) return;
    if (!IsManagerContact(c, contact)) {
        // A contact that is dropped (a restart, an address change, Stop) ends its pending
        // requests here. The owner's own notifications still get their one answer, or the
        // owner would wait for them forever; the client's protocol requests belonged to a join
        // or an exit that is over, and stay unreported.
        if (requestType != ZELCSEPMPCLIENT_Request_EndpointChanged && requestType != ZELCSEPMPCLIENT_Request_AppEvent) return;
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: %s request to %s ended unanswered with its contact.", Ep(c),
                             RequestName(requestType), ContactId(contact));
        SignalNoAck(c, requestType, userArg);
        return;
    }
    ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: no %s acknowledgement received from %s.", Ep(c),
                         RequestName(requestType), ContactId(contact));
    SignalNoAck(c, requestType, userArg);
}

// Parses a message, checks its version and passes it on by type. The version, the sender id and
// the values given to the owner point into msg, so msg is destructed only after the handlers, and
// with them the owner's callbacks, have returned. Each exit after a successful construction has to
// destruct it.
void ZelCsEpmpClientProcessMsg(ZelCsContactMgrContact *contact, ZelCsEpmpClient *client, ZelCsConnMgrConn *connection,
                               const ZelUint8 *data, ZelUint length)
{
    if (client == nullptr || data == nullptr) return;
    ZelCsEpmpMessage msg;
    // Unparsable text yields no message id to answer with, so it is only logged. Nothing was
    // constructed, hence no destruct on this path.
    if (ZelCsEpmpMessageConstruct(&msg, reinterpret_cast<const char *>(data), length) == nullptr) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpmpClient %s: parsing error on message from %s.", Ep(client),
                             ContactId(contact));
        return;
    }
    const ZelString *version = nullptr, *senderId = nullptr;
    ZelUint messageId = 0;
    ZelInt type = 0;
    // Without the basic fields there is again no id for an error reply, but here msg exists and
    // has to be released.
    if (!ZelCsEpmpMessageGetInfo(&msg, &version, &senderId, &messageId, &type)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpmpClient %s: message info error in message from %s.", Ep(client),
                             ContactId(contact));
        ZelCsEpmpMessageDestruct(&msg);
        return;
    }
    const ZelUint32 id = static_cast<ZelUint32>(messageId);
    if (!ZelCsEpmpIsVersionCompatible(version)) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpmpClient %s: recived message with an incompatible version (%s) from %s.",
                             Ep(client), ZelStringCStr(version),
                             contact != nullptr ? ContactId(contact) : ZelStringCStr(senderId));
        // Only a command gets BadVersion, since its sender waits for an answer. An acknowledgement
        // of an incompatible version is dropped before it reaches ProcessAck, so its request stays
        // pending until the contact ends it.
        if (type == ZELCSEPMP_MessageType_Command) SendError(client, connection, id, ZELCSEPMPPARSERMESSAGEERRORTYPE_BADVERSION);
        ZelCsEpmpMessageDestruct(&msg);
        return;
    }
    // A differing sender id is logged and nothing more: the message is processed either way, for
    // the contact that owns the connection. Mode 204 only keeps the log line away.
    if (contact != nullptr && !ZelStringEqual(senderId, &contact->id) && ZelCsEpmpGetCompatibilityMode() != 204)
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "EpmpClient %s: message from %s had a bad sender id (%s).", Ep(client),
                             ContactId(contact), ZelStringCStr(senderId));
    switch (type) {
    case ZELCSEPMP_MessageType_Command: ProcessCommandMsg(contact, client, connection, &msg, senderId, id); break;
    // The client sends no commands, so no response can be meant for it. It is logged but not
    // answered, unlike a notification, which gets an error with its id.
    case ZELCSEPMP_MessageType_Response:
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: recived a Response from %s. This is not allowed.", Ep(client),
                             ZelStringCStr(senderId));
        break;
    case ZELCSEPMP_MessageType_Notification:
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: recived a Notification from %s. This is not allowed.",
                             Ep(client), ZelStringCStr(senderId));
        SendError(client, connection, id, ZELCSEPMPPARSERMESSAGEERRORTYPE_NOTIFICATIONUNEXPECTED);
        break;
    case ZELCSEPMP_MessageType_Acknowledgement: ProcessAck(contact, client, connection, &msg, senderId, id); break;
    case ZELCSEPMP_MessageType_MessageError: ProcessError(contact, client, &msg, senderId, id); break;
    default:
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpmpClient %s: unknown message type received from %s.", Ep(client),
                             ZelStringCStr(senderId));
        break;
    }
    ZelCsEpmpMessageDestruct(&msg);
}

// Called for each command and for each acknowledgement that matches its request, so the outcome of
// a successful check is remembered for the connection. Only success is remembered: after a failure
// the next message on the same connection is checked again.
ZelBool ZelCsEpmpClientVerifyVm(ZelCsEpmpClient *client, ZelCsConnMgrConn *connection)
{
    if (client == nullptr || connection == nullptr) return false;
    if (!connection->isSecure) return true;
    // A secure connection passes only with a verified chain (the given CA list, or the TLS
    // engine's trust store without one) and a certificate naming the manager's host.
    ZelMutexLock(&client->mutex);
    // The result holds for one connection id. If connection 7 was verified and a message comes on
    // connection 8, the ids differ and the certificate is checked again. The mutex covers the
    // lookup, the check and the update, so the flag and the id stay a matching pair.
    if (client->verified && client->verifiedConnection == connection->id) {
        ZelMutexUnlock(&client->mutex);
        return true;
    }
    // Cleared before the check, so that a failure below can't leave the previous connection's
    // result standing.
    client->verified = false;
    // Starts at a value other than 0, so a result that was never filled in counts as a failed
    // chain.
    ZelInt32 verifyResult = -1;
    // The certificate returned is the caller's to free, which each branch below does except the
    // one without a certificate.
    ZelCsTlsCertificate *certificate = ZelCsConnMgrConnGetPeerCertificate(connection, &verifyResult);
    bool pass = false;
    if (certificate == nullptr) {
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpmpClient %s: VerifyVm failed - TesmoManager provided no certificate.",
                             Ep(client));
    } else if (verifyResult != 0) {
        ZelCsTlsCertFree(certificate);
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                             "EpmpClient %s: VerifyVm failed - TesmoManager provided an invalid certificate (verifyResult=%ld).",
                             Ep(client), static_cast<long>(verifyResult));
    } else if (ZelStringLength(&client->tmHostName) != 0 &&
               ZelCsTlsCertVerifyHostName(certificate, &client->tmHostName)) {
        client->verified = true;
        client->verifiedConnection = connection->id;
        ZelCsTlsCertFree(certificate);
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpmpClient %s: VerifyVm - TesmoManager certificate verified.", Ep(client));
        pass = true;
    } else {
        ZelCsTlsCertFree(certificate);
        ZEL_CSEPMPCLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                             "EpmpClient %s: VerifyVm failed - TesmoManager host name did not verify against certificate.",
                             Ep(client));
    }
    ZelMutexUnlock(&client->mutex);
    return pass;
}

} // extern "C"
