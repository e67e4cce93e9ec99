#include "Portal/ZelPortalSessionRequests.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Portal/ZelPortalLogMask.h"
#include "Portal/ZelPortalSoapExchange.h"
#include "Utils/ZelStringVector.h"
#include "Web/ZelJson.h"

namespace {

constexpr const char *kFile = "Portal/ZelPortalSessionRequests";
constexpr ZelInt kLectureModeLimit = 20;

using zelportal::BodyChoice;
using zelportal::BodyText;

using zelportal::Cat;
using zelportal::X;
using zelportal::Str;

void LogError(const char *format, unsigned status)
{
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, Cat(), kFile, __LINE__, __func__, format, status);
}

// One SOAP exchange of the request skeleton. 200 with the answer's text when the portal
// answered 200; otherwise the code of the failure (a status other than 200 is logged with
// `statusFormat`: 1006 for 401, else 1012, refined by the fault the answer holds when
// `mapFaults`).
ZelInt Run(ZelPortalSession *session, const char *action, const std::function<bool(ZelHttpRequest *)> &body,
           const char *generationError, ZelInt generationCode, const char *statusFormat, bool mapFaults,
           std::string *text, ZelUint32 *statusOut = nullptr)
{
    ZelPortalSessionImpl *x = X(session);
    zelportal::Exchange e(x, "POST", kFile);
    if (!e.ok()) return ZEL_PORTALHTTP_RESULT_NoMemory;
    if (!body(&e.request)) {
        ZEL_LOG_ERROR(Cat(), kFile, "%s", generationError);
        return generationCode;
    }
    ZelPortalSessionAddHttpHeaders_(session, &e.request, action, "TesmoDesktop", true);
    const ZelInt sent = ZelPortalHttpClientSendRequestSync(session, &e.request, &e.response);
    if (sent != ZEL_PORTALHTTP_RESULT_Ok) {
        ZEL_LOG_ERROR(Cat(), kFile, "ZelPortalHttpClientSendRequestSync() returned error!");
        return sent;
    }
    const ZelUint32 status = e.Status();
    if (statusOut != nullptr) *statusOut = status;
    *text = BodyText(&e.response);
    if (status == 200) return 200;
    LogError(statusFormat, static_cast<unsigned>(status));
    if (status == 401) return ZEL_PORTAL_RESULT_Unauthorized;
    ZelInt code = ZEL_PORTAL_RESULT_HttpStatus;
    if (mapFaults) ZelPortalSessionParseFaultResponse_(text->c_str(), x->allocator, &code);
    return code;
}

// Builds a request value with `make`, puts it in the Body and releases it.
template <class T>
bool Body(ZelHttpRequest *request, const std::function<bool(T *, ZelAllocator *)> &make, void (*destruct)(T *),
          T *(*set)(ZelPortalSoapBodyTypeC0 *, const T *))
{
    T value;
    if (!make(&value, ZelHttpRequestGetAllocator(request))) return false;
    const bool ok = zelportal::SetBodyValue(request, static_cast<const T *>(&value), set);
    destruct(&value);
    return ok;
}

// The Filter of the searches and of the lecture-mode participants.
bool MakeFilter(ZelPortalUserProtocolFilter *f, ZelAllocator *allocator, const char *query, ZelInt start, ZelInt limit,
                ZelInt entityType, bool typed)
{
    if (ZelPortalUserProtocolFilterConstruct(f, allocator) == nullptr) return false;
    bool ok = ZelPortalUserProtocolFilterSetQuery(f, query != nullptr ? query : "") != nullptr &&
              ZelPortalUserProtocolFilterSetStart(f, start) != nullptr &&
              ZelPortalUserProtocolFilterSetLimit(f, limit) != nullptr;
    if (ok && typed && entityType >= 0 && entityType <= 2)
        ok = ZelPortalUserProtocolFilterSetEntityType(f, static_cast<ZelPortalUserProtocolEntityType>(entityType)) != nullptr;
    if (!ok) ZelPortalUserProtocolFilterDestruct(f);
    return ok;
}

// Appends each directory entry converted. An entry that cannot be appended is skipped; one that
// cannot be converted is skipped too, or ends the reading (false) when `stopAtUnconvertible`.
bool AppendEntities(const ZelVector_ZelPortalUserProtocolEntity *items, ZelVector_ZelPortalEntity *list,
                    ZelAllocator *allocator, bool stopAtUnconvertible)
{
    const ZelSizeT n = ZelVector_ZelPortalUserProtocolEntitySize(items);
    for (ZelSizeT i = 0; i < n; ++i) {
        ZelPortalEntity entity;
        if (ZelPortalEntityConstructFromUserProtocolEntity(&entity, ZelVector_ZelPortalUserProtocolEntityAt(items, i),
                                                           allocator) == nullptr) {
            if (stopAtUnconvertible) return false;
            continue;
        }
        (void)ZelVector_ZelPortalEntityPushBack(list, &entity);
        ZelPortalEntityDestruct(&entity);
    }
    return true;
}

// What an answer with a total and an entity list holds.
struct EntityList {
    bool found = false; // the Body held the alternative, with a value
    ZelInt total = 0;
    const ZelVector_ZelPortalUserProtocolEntity *entities = nullptr; // NULL when absent
};

#define ZEL_PORTAL_ENTITY_LIST(Name)                                                                                   \
    [](const ZelPortalSoapBodyTypeC0Impl *c) {                                                                         \
        EntityList l;                                                                                                  \
        if (c == nullptr || c->choice != ZEL_PORTALSOAP_BODYTYPEC0CHOICE_##Name) return l;                             \
        const auto *r = ZelPortalUserProtocol##Name##GetImpl_(&c->value.Name);                                         \
        const auto *s0 = r != nullptr ? ZelPortalUserProtocol##Name##S0GetImpl_(&r->content) : nullptr;                \
        if (s0 == nullptr) return l;                                                                                   \
        l.found = true;                                                                                                \
        l.total = s0->total;                                                                                           \
        if (ZelPortalUserProtocol##Name##S0HasEntity(&r->content)) l.entities = &s0->Entity;                           \
        return l;                                                                                                      \
    }

// Parses the answer and hands its Body choice to `read`; false (logged) without an envelope.
bool WithBody(const std::string &text, ZelAllocator *allocator, const std::function<void(const ZelPortalSoapBodyTypeC0Impl *)> &read)
{
    ZelPortalSoapEnvelopeType *envelope = ParseResponse_(text.c_str(), allocator);
    if (envelope == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "ParseResponse() returned error!");
        return false;
    }
    read(BodyChoice(envelope));
    ZelPortalSoapEnvelopeDestroy(envelope);
    return true;
}

ZelInt SearchIn(ZelPortalSession *session, bool myContacts, const char *query, ZelInt entityType, ZelInt start,
                ZelInt limit, ZelVector_ZelPortalEntity *list, ZelInt *total)
{
    ZelPortalSessionImpl *x = X(session);
    std::string text;
    const auto build = [&](ZelHttpRequest *r) {
        ZelPortalUserProtocolFilter filter;
        if (!MakeFilter(&filter, ZelHttpRequestGetAllocator(r), query, start, limit, entityType, true)) return false;
        bool ok;
        if (myContacts) {
            ok = Body<ZelPortalUserProtocolSearchMyContactsRequest>(
                r,
                [&](ZelPortalUserProtocolSearchMyContactsRequest *v, ZelAllocator *a) {
                    if (ZelPortalUserProtocolSearchMyContactsRequestConstruct(v, a) == nullptr) return false;
                    if (ZelPortalUserProtocolSearchMyContactsRequestSetFilter(v, &filter) != nullptr) return true;
                    ZelPortalUserProtocolSearchMyContactsRequestDestruct(v);
                    return false;
                },
                &ZelPortalUserProtocolSearchMyContactsRequestDestruct, &ZelPortalSoapBodyTypeC0SetSearchMyContactsRequest);
        } else {
            ok = Body<ZelPortalUserProtocolSearchRequest>(
                r,
                [&](ZelPortalUserProtocolSearchRequest *v, ZelAllocator *a) {
                    return ZelPortalUserProtocolSearchRequestConstruct(v, &filter, a) != nullptr;
                },
                &ZelPortalUserProtocolSearchRequestDestruct, &ZelPortalSoapBodyTypeC0SetSearchRequest);
        }
        ZelPortalUserProtocolFilterDestruct(&filter);
        return ok;
    };
    const ZelInt code = Run(session, myContacts ? "searchMyContacts" : "search", build,
                            "GenerateSearchRequestHC() returned error!", ZEL_PORTAL_RESULT_NoBody,
                            myContacts ? "searchMyContacts failed, result code %u" : "Search failed, result code %u",
                            true, &text);
    if (code != 200) return code;
    if (!myContacts) {
        if (!ParseSearchResponse_(text.c_str(), session, list, total)) {
            ZEL_LOG_ERROR(Cat(), kFile, "ParseSearchResponse_() returned error!");
            return ZEL_PORTAL_RESULT_BadResponse;
        }
        return 200;
    }
    bool found = false;
    WithBody(text, x->allocator, [&](const ZelPortalSoapBodyTypeC0Impl *c) {
        const EntityList l = ZEL_PORTAL_ENTITY_LIST(SearchMyContactsResponse)(c);
        if (!l.found) return;
        found = true;
        *total = l.total;
        if (l.entities != nullptr) AppendEntities(l.entities, list, x->allocator, false);
    });
    if (!found) {
        ZEL_LOG_ERROR(Cat(), kFile, "ParseSearchMyContactsResponse_() returned error!");
        return ZEL_PORTAL_RESULT_BadResponse;
    }
    return 200;
}

// JSON string content (RFC 8259): the quotation mark, the reverse solidus and the control
// characters escaped.
void AppendJsonText(std::string &out, const char *text)
{
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

} // namespace

extern "C" {

ZelBool ParseSearchResponse_(const char *text, ZelPortalSession *session, ZelVector_ZelPortalEntity *list, ZelInt *total)
{
    ZelPortalSessionImpl *x = X(session);
    bool found = false;
    const bool parsed = WithBody(text != nullptr ? text : "", x->allocator, [&](const ZelPortalSoapBodyTypeC0Impl *c) {
        const EntityList l = ZEL_PORTAL_ENTITY_LIST(SearchResponse)(c);
        if (!l.found) {
            ZEL_LOG_ERROR(Cat(), kFile, "ZelPortalSoapBodyTypeGetSearchResponse() returned error!");
            return;
        }
        found = true;
        *total = l.total;
        if (l.entities != nullptr) {
            ZEL_LOG_INFO(Cat(), kFile, "# of users in search result = %d",
                         static_cast<int>(ZelVector_ZelPortalUserProtocolEntitySize(l.entities)));
            AppendEntities(l.entities, list, x->allocator, false);
        }
    });
    return parsed && found;
}

ZelInt ZelPortalSessionDoSearch_(ZelPortalSession *session, const char *query, ZelInt entityType, ZelInt start,
                                 ZelInt limit, ZelVector_ZelPortalEntity *list, ZelInt *total)
{
    return SearchIn(session, false, query, entityType, start, limit, list, total);
}

ZelInt ZelPortalSessionDoSearchMyContacts_(ZelPortalSession *session, const char *query, ZelInt entityType,
                                           ZelInt start, ZelInt limit, ZelVector_ZelPortalEntity *list, ZelInt *total)
{
    ZelPortalSessionImpl *x = X(session);
    ZelMutexLock(&x->stateMutex);
    const ZelInt gatewayMode = x->gatewayMode;
    ZelMutexUnlock(&x->stateMutex);
    if (gatewayMode != 0) return 1; // a gateway keeps no contacts
    return SearchIn(session, true, query, entityType, start, limit, list, total);
}

ZelInt ZelPortalSessionDoGetEntity_(ZelPortalSession *session, ZelPortalEntity *entity)
{
    ZelPortalSessionImpl *x = X(session);
    std::string text;
    const std::string id = Str(&entity->id);
    const auto build = [&](ZelHttpRequest *r) {
        return Body<ZelPortalUserProtocolGetEntityByEntityIDRequest>(
            r,
            [&](ZelPortalUserProtocolGetEntityByEntityIDRequest *v, ZelAllocator *a) {
                ZelVector_ZelString ids;
                ZelStringVectorConstruct(&ids, a);
                const bool ok = ZelStringVectorAddCStr(&ids, id.c_str(), false) &&
                                ZelPortalUserProtocolGetEntityByEntityIDRequestConstruct(v, &ids, a) != nullptr;
                ZelStringVectorDestruct(&ids);
                return ok;
            },
            &ZelPortalUserProtocolGetEntityByEntityIDRequestDestruct, &ZelPortalSoapBodyTypeC0SetGetEntityByEntityIDRequest);
    };
    ZelInt code = Run(session, "getEntityByEntityId", build, "GenerateGetEntityByEntityIdRequest() returned error!",
                      ZEL_PORTAL_RESULT_NoBody, "GetEntityByEntityId failed, result code %u", true, &text);
    if (code != 200) return code;
    ZelVector_ZelPortalEntity found;
    ZelVector_ZelPortalEntityConstruct(&found, x->allocator);
    bool read = false;
    ZelInt total = 0;
    WithBody(text, x->allocator, [&](const ZelPortalSoapBodyTypeC0Impl *c) {
        const EntityList l = ZEL_PORTAL_ENTITY_LIST(GetEntityByEntityIDResponse)(c);
        if (!l.found) return;
        read = true;
        total = l.total;
        if (l.entities != nullptr) {
            ZEL_LOG_INFO(Cat(), kFile, "# of users in search result = %d",
                         static_cast<int>(ZelVector_ZelPortalUserProtocolEntitySize(l.entities)));
            AppendEntities(l.entities, &found, x->allocator, false);
        }
    });
    if (!read) {
        ZEL_LOG_ERROR(Cat(), kFile, "ParseGetEntityByEntityIdResponse returned error!");
        code = ZEL_PORTAL_RESULT_BadResponse;
    } else if (total == 1 && ZelVector_ZelPortalEntitySize(&found) >= 1) {
        code = ZelPortalEntityAssign(entity, ZelVector_ZelPortalEntityAt(&found, 0)) != nullptr ? 200
                                                                                                 : ZEL_PORTALHTTP_RESULT_NoMemory;
    } else {
        code = ZEL_PORTAL_RESULT_NotFound;
    }
    ZelVector_ZelPortalEntityDestruct(&found);
    return code;
}

ZelBool ZelPortalSessionDoGetMyEntity_(ZelPortalSession *session, ZelPortalEntity *entity)
{
    ZelPortalSessionImpl *x = X(session);
    const ZelPortalEntityType type = entity->peType;
    std::string text;
    const auto build = [&](ZelHttpRequest *r) {
        return Body<ZelPortalUserProtocolMyAccountRequest>(
            r,
            [](ZelPortalUserProtocolMyAccountRequest *v, ZelAllocator *a) {
                return ZelPortalUserProtocolMyAccountRequestConstruct(v, a) != nullptr;
            },
            &ZelPortalUserProtocolMyAccountRequestDestruct, &ZelPortalSoapBodyTypeC0SetMyAccountRequest);
    };
    const ZelInt code = Run(session, "myAccount", build, "GetMyEntityHC() returned error!", ZEL_PORTAL_RESULT_NoBody,
                            "MyAccount failed, result code %u", true, &text);
    if (code != 200) {
        ZEL_LOG_ERROR(Cat(), kFile, "myAccount request failed: %d", static_cast<int>(code));
        return false;
    }
    bool ok = false;
    WithBody(text, x->allocator, [&](const ZelPortalSoapBodyTypeC0Impl *c) {
        if (c == nullptr || c->choice != ZEL_PORTALSOAP_BODYTYPEC0CHOICE_MyAccountResponse) {
            ZEL_LOG_ERROR(Cat(), kFile, "ZelPortalSoapBodyTypeGetMyAccountResponse() returned error!");
            return;
        }
        const auto *r = ZelPortalUserProtocolMyAccountResponseGetImpl_(&c->value.MyAccountResponse);
        const auto *s0 = r != nullptr ? ZelPortalUserProtocolMyAccountResponseS0GetImpl_(&r->content) : nullptr;
        if (s0 == nullptr || ZelPortalUserProtocolEntityGetImpl_(&s0->Entity) == nullptr) return;
        ZelPortalEntity account;
        if (ZelPortalEntityConstructFromUserProtocolEntity(&account, &s0->Entity, x->allocator) == nullptr) return;
        if (ZelPortalEntityAssign(entity, &account) != nullptr) {
            auto *copy = static_cast<ZelPortalEntity *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelPortalEntity)));
            if (copy != nullptr && ZelPortalEntityConstructCopy(copy, &account) == nullptr) {
                ZelAllocatorDeallocate(x->allocator, copy, sizeof(ZelPortalEntity));
                copy = nullptr;
            }
            if (copy != nullptr) {
                ZelMutexLock(&x->stateMutex);
                ZelPortalEntity *old = x->myEntity;
                x->myEntity = copy;
                ZelMutexUnlock(&x->stateMutex);
                if (old != nullptr) {
                    ZelPortalEntityDestruct(old);
                    ZelAllocatorDeallocate(x->allocator, old, sizeof(ZelPortalEntity));
                }
                ok = true;
            }
        }
        ZelPortalEntityDestruct(&account);
    });
    if (!ok) ZEL_LOG_ERROR(Cat(), kFile, "ParseGetMyEntityResponse_() returned error!");
    entity->peType = type;
    return ok;
}

ZelBool ZelPortalSessionDoGetRooms_(ZelPortalSession *session, const ZelPortalEntity *entity, ZelVector_ZelPortalEntity *list)
{
    ZelPortalSessionImpl *x = X(session);
    if (x->noTmId) {
        // Without a conference-manager id the entity is its own room.
        ZelPortalEntity copy;
        if (ZelPortalEntityConstructCopy(&copy, entity) == nullptr) return false;
        bool ok = ZelPortalSessionDoGetEntity_(session, &copy) == 200;
        if (ok) {
            copy.peType = ZEL_PORTALENTITY_TYPE_Room;
            ok = ZelVector_ZelPortalEntityPushBack(list, &copy);
        }
        ZelPortalEntityDestruct(&copy);
        return ok;
    }
    std::string text;
    const std::string id = Str(&entity->id);
    const auto build = [&](ZelHttpRequest *r) {
        return Body<ZelPortalUserProtocolSearchByEntityIDRequest>(
            r,
            [&](ZelPortalUserProtocolSearchByEntityIDRequest *v, ZelAllocator *a) {
                return ZelPortalUserProtocolSearchByEntityIDRequestConstruct(v, id.c_str(), a) != nullptr;
            },
            &ZelPortalUserProtocolSearchByEntityIDRequestDestruct, &ZelPortalSoapBodyTypeC0SetSearchByEntityIDRequest);
    };
    if (Run(session, "searchByEntityID", build, "GenerateSearchRoomsByIdRequestHC() returned error!",
            ZEL_PORTAL_RESULT_NoBody, "searchByEntityID failed, result code %u", false, &text) != 200)
        return false;
    bool found = false;
    WithBody(text, x->allocator, [&](const ZelPortalSoapBodyTypeC0Impl *c) {
        const EntityList l = ZEL_PORTAL_ENTITY_LIST(SearchByEntityIDResponse)(c);
        if (!l.found) {
            ZEL_LOG_ERROR(Cat(), kFile, "ZelPortalSoapBodyTypeGetSearchByEntityIdResponse() returned error!");
            return;
        }
        found = true;
        if (l.entities != nullptr) {
            ZEL_LOG_INFO(Cat(), kFile, "# of rooms in search result = %d",
                         static_cast<int>(ZelVector_ZelPortalUserProtocolEntitySize(l.entities)));
            AppendEntities(l.entities, list, x->allocator, false);
        }
    });
    return found;
}

ZelInt ZelPortalSessionDoGetRoomParticipants_(ZelPortalSession *session, ZelPortalSessionParticipantsPayload *payload,
                                              ZelVector_ZelPortalEntity *list)
{
    ZelPortalSessionImpl *x = X(session);
    std::string text;
    const std::string conference = Str(&payload->conference.id);
    const auto build = [&](ZelHttpRequest *r) {
        return Body<ZelPortalUserProtocolGetParticipantsRequest>(
            r,
            [&](ZelPortalUserProtocolGetParticipantsRequest *v, ZelAllocator *a) {
                return ZelPortalUserProtocolGetParticipantsRequestConstruct(v, conference.c_str(), a) != nullptr;
            },
            &ZelPortalUserProtocolGetParticipantsRequestDestruct, &ZelPortalSoapBodyTypeC0SetGetParticipantsRequest);
    };
    const ZelInt code = Run(session, "getParticipants", build, "GenerateGetParticipantsRequest() returned error!",
                            ZEL_PORTAL_RESULT_NoBody, "GetStatusCode() returned HTTP code %i !", true, &text);
    if (code != 200) return code;
    return ZelPortalSessionReadParticipants_(text.c_str(), x->allocator, list) ? 200 : ZEL_PORTAL_RESULT_BadResponse;
}

ZelBool ZelPortalSessionReadParticipants_(const char *text, ZelAllocator *allocator, ZelVector_ZelPortalEntity *list)
{
    bool ok = false;
    const bool parsed = WithBody(text != nullptr ? text : "", allocator, [&](const ZelPortalSoapBodyTypeC0Impl *c) {
        if (c == nullptr || c->choice != ZEL_PORTALSOAP_BODYTYPEC0CHOICE_GetParticipantsResponse) {
            ZEL_LOG_ERROR(Cat(), kFile, "GetParticipantsResponse missing from the answer");
            return;
        }
        ok = true;
        const auto *r = ZelPortalUserProtocolGetParticipantsResponseGetImpl_(&c->value.GetParticipantsResponse);
        const auto *s0 = r != nullptr ? ZelPortalUserProtocolGetParticipantsResponseS0GetImpl_(&r->content) : nullptr;
        if (s0 != nullptr && ZelPortalUserProtocolGetParticipantsResponseS0HasEntity(&r->content))
            ok = AppendEntities(&s0->Entity, list, allocator, true);
    });
    if (!parsed || !ok) {
        ZEL_LOG_ERROR(Cat(), kFile, "ParseGetParticipantsResponse_() returned error!");
        return false;
    }
    return true;
}

ZelInt ZelPortalSessionDoGetLectureModeParticipants_(ZelPortalSession *session,
                                                     ZelPortalSessionParticipantsPayload *payload,
                                                     const ZelString *query, ZelInt *total, ZelInt start,
                                                     ZelVector_ZelPortalEntity *list)
{
    ZelPortalSessionImpl *x = X(session);
    std::string text;
    const std::string conference = Str(&payload->conference.id);
    const std::string q = Str(query);
    const auto build = [&](ZelHttpRequest *r) {
        ZelPortalUserProtocolFilter filter;
        if (!MakeFilter(&filter, ZelHttpRequestGetAllocator(r), q.c_str(), start, kLectureModeLimit, 0, false)) return false;
        const bool ok = Body<ZelPortalUserProtocolGetLectureModeParticipantsRequest>(
            r,
            [&](ZelPortalUserProtocolGetLectureModeParticipantsRequest *v, ZelAllocator *a) {
                if (ZelPortalUserProtocolGetLectureModeParticipantsRequestConstruct(v, conference.c_str(), a) == nullptr)
                    return false;
                if (ZelPortalUserProtocolGetLectureModeParticipantsRequestSetFilter(v, &filter) != nullptr) return true;
                ZelPortalUserProtocolGetLectureModeParticipantsRequestDestruct(v);
                return false;
            },
            &ZelPortalUserProtocolGetLectureModeParticipantsRequestDestruct,
            &ZelPortalSoapBodyTypeC0SetGetLectureModeParticipantsRequest);
        ZelPortalUserProtocolFilterDestruct(&filter);
        return ok;
    };
    const ZelInt code = Run(session, "getLectureModeParticipants", build,
                            "GenerateGetLectureModeParticipantsRequest() returned error!", ZEL_PORTAL_RESULT_NoBody,
                            "GetLectureModeParticipants failed, result code %u", true, &text);
    if (code != 200) return code;
    bool found = false;
    WithBody(text, x->allocator, [&](const ZelPortalSoapBodyTypeC0Impl *c) {
        if (c == nullptr || c->choice != ZEL_PORTALSOAP_BODYTYPEC0CHOICE_GetLectureModeParticipantsResponse) {
            ZEL_LOG_ERROR(Cat(), kFile, "ZelPortalSoapBodyTypeGetLectureModePargetticipantsResponseConst() returned error!");
            return;
        }
        const auto *r = ZelPortalUserProtocolGetLectureModeParticipantsResponseGetImpl_(&c->value.GetLectureModeParticipantsResponse);
        const auto *s0 = r != nullptr ? ZelPortalUserProtocolGetLectureModeParticipantsResponseS0GetImpl_(&r->content) : nullptr;
        if (s0 == nullptr) return;
        found = true;
        *total = s0->total;
        if (!ZelPortalUserProtocolGetLectureModeParticipantsResponseS0HasLectureModeParticipant(&r->content)) return;
        const ZelSizeT n = ZelVector_ZelPortalUserProtocolLectureModeParticipantSize(&s0->LectureModeParticipant);
        ZEL_LOG_INFO(Cat(), kFile, "# of users in getLectureModeParticipants result = %d", static_cast<int>(n));
        for (ZelSizeT i = 0; i < n; ++i) {
            ZelPortalEntity entity;
            if (ZelPortalEntityConstructFromLectureModeParticipant(
                    &entity, ZelVector_ZelPortalUserProtocolLectureModeParticipantAt(&s0->LectureModeParticipant, i),
                    x->allocator) == nullptr)
                continue;
            (void)ZelVector_ZelPortalEntityPushBack(list, &entity);
            ZelPortalEntityDestruct(&entity);
        }
    });
    if (!found) {
        ZEL_LOG_ERROR(Cat(), kFile, "ParseGetLectureModeParticipantsResponse_() returned error!");
        return ZEL_PORTAL_RESULT_BadResponse;
    }
    return 200;
}

ZelInt ZelPortalSessionMapGatewayJoinCode_(long code)
{
    switch (code) {
    case 200: return 200;
    case 401:
    case 403: return ZEL_PORTAL_RESULT_WrongPin;
    case 404:
    case 427: return ZEL_PORTAL_RESULT_NotFound;
    case 423: return ZEL_PORTAL_RESULT_Locked;
    case 425: return ZEL_PORTAL_RESULT_ReplayNotAvailable;
    default: return ZEL_PORTAL_RESULT_General;
    }
}

ZelBool ZelPortalSessionReadGatewayJoinCode_(const ZelString *name, const ZelJson *value, void *data)
{
    auto *code = static_cast<ZelInt *>(data);
    if (ZelJsonGetType(value) == ZEL_JSONTYPE_Object) {
        ZelJsonObjectForEach(value, &ZelPortalSessionReadGatewayJoinCode_, data);
        return true;
    }
    if (name == nullptr || std::strcmp(ZelStringCStr(name), "code") != 0 || ZelJsonGetType(value) != ZEL_JSONTYPE_String)
        return true;
    ZelString written;
    ZelStringConstructDefault(&written, ZelJsonGetAllocator(value));
    if (!ZelJsonSerialize(value, &written)) {
        *code = ZEL_PORTALHTTP_RESULT_NoMemory;
    } else {
        // The digits after the opening quotation mark; a text that is no number reads as 0.
        long number = 0;
        for (const char *p = ZelStringCStr(&written) + 1; *p >= '0' && *p <= '9'; ++p) {
            if (number > 100000000L) { number = -1; break; } // far beyond any code: another number
            number = number * 10 + (*p - '0');
        }
        *code = ZelPortalSessionMapGatewayJoinCode_(number);
    }
    ZelStringDestruct(&written);
    return true;
}

ZelBool ZelPortalSessionWriteGatewayJoinBody_(ZelPortalSession *session, const char *dialString, const char *pin, ZelString *out)
{
    ZelPortalSessionImpl *x = X(session);
    ZelMutexLock(&x->stateMutex);
    const std::string endpointId = Str(&x->endpointId), displayName = Str(&x->displayName),
                      endpointModel = Str(&x->endpointModel), sourceIp = Str(&x->sourceIp);
    ZelMutexUnlock(&x->stateMutex);
    std::string body = "{ \"dialString\":\"";
    AppendJsonText(body, dialString);
    body += "\", \"pin\": \"";
    AppendJsonText(body, pin);
    body += "\",  \"prefix\": \"\", \"directCallFlag\": false,  \"endpointGuid\" : \"";
    AppendJsonText(body, endpointId.c_str());
    body += "\", \"fromDisplayName\":\"";
    AppendJsonText(body, displayName.c_str());
    body += "\", \"deviceModel\":\"";
    AppendJsonText(body, endpointModel.c_str());
    body += "\", \"endpointPublicIpAddress\":\"";
    AppendJsonText(body, sourceIp.c_str());
    body += "\"}";
    return ZelStringAssignCStrLen(out, body.data(), static_cast<ZelUint>(body.size())) != nullptr;
}

ZelInt ZelPortalSessionDoJoinConference_(ZelPortalSession *session, const char *dialString, const char *pin)
{
    ZelPortalSessionImpl *x = X(session);
    ZelMutexLock(&x->stateMutex);
    const ZelInt gatewayMode = x->gatewayMode;
    const std::string host = Str(&x->portalHost);
    ZelMutexUnlock(&x->stateMutex);
    if (gatewayMode == 2) { // direct: the conference manager already knows where to put us
        ZelPortalSessionSetStateDirect_(x, ZEL_PORTALSESSION_STATE_InConference);
        return 200;
    }
    const bool gateway = gatewayMode != 0;
    if (gateway) {
        char url[1024];
        const bool tls = ZelPortalHttpClientGetUseTls(&x->httpClient);
        const bool slash = !host.empty() && host.back() == '/';
        std::snprintf(url, sizeof url, "%s%s%s%s", tls ? "https://" : "http://", host.c_str(), slash ? "" : "/",
                      "/gatewayService/joinFromLegacy.json");
        if (!ZelPortalSessionSetServiceUrl_(session, url)) return ZEL_PORTALHTTP_RESULT_NoMemory;
    }
    zelportal::Exchange e(x, "POST", kFile);
    if (!e.ok()) return ZEL_PORTALHTTP_RESULT_NoMemory;
    ZelInt result = 200;
    if (gateway) {
        ZelString body;
        ZelStringConstructDefault(&body, x->allocator);
        char length[32];
        bool ok = ZelPortalSessionWriteGatewayJoinBody_(session, dialString, pin, &body);
        if (ok) {
            std::snprintf(length, sizeof length, "%ld", static_cast<long>(ZelStringLength(&body)));
            ok = ZelHttpRequestSetBody(&e.request, &body) != nullptr &&
                 ZelHttpRequestAddHeader(&e.request, "Content-Length", length) != nullptr;
        }
        ZelStringDestruct(&body);
        if (!ok) {
            ZEL_LOG_ERROR(Cat(), kFile, "GenerateGatewayMakeCallRequest returned error!");
            return ZEL_PORTAL_RESULT_NoBody;
        }
        ZelPortalSessionAddHttpHeaders_(session, &e.request, nullptr, "TesmoGateway", true);
    } else {
        const bool ok = Body<ZelPortalUserProtocolJoinConferenceRequest>(
            &e.request,
            [&](ZelPortalUserProtocolJoinConferenceRequest *v, ZelAllocator *a) {
                if (ZelPortalUserProtocolJoinConferenceRequestConstruct(v, dialString != nullptr ? dialString : "", a) == nullptr)
                    return false;
                if (pin == nullptr || ZelPortalUserProtocolJoinConferenceRequestSetPIN(v, pin) != nullptr) return true;
                ZelPortalUserProtocolJoinConferenceRequestDestruct(v);
                return false;
            },
            &ZelPortalUserProtocolJoinConferenceRequestDestruct, &ZelPortalSoapBodyTypeC0SetJoinConferenceRequest);
        if (!ok) {
            ZEL_LOG_ERROR(Cat(), kFile, "GenerateMakeCallRequest() returned error!");
            return ZEL_PORTAL_RESULT_NoBody;
        }
        ZelPortalSessionAddHttpHeaders_(session, &e.request, "joinConference", "TesmoDesktop", true);
    }
    const ZelInt sent = ZelPortalHttpClientSendRequestSync(session, &e.request, &e.response);
    if (sent != ZEL_PORTALHTTP_RESULT_Ok) {
        ZEL_LOG_ERROR(Cat(), kFile, "ZelPortalHttpClientSendRequestSync() returned error!");
        return sent;
    }
    const ZelUint32 status = e.Status();
    const std::string text = BodyText(&e.response);
    if (status != 200) {
        LogError("JoinConference failed, result code %u", static_cast<unsigned>(status));
        if (status == 401) return ZEL_PORTAL_RESULT_Unauthorized;
        result = ZEL_PORTAL_RESULT_HttpStatus;
        ZelPortalSessionParseFaultResponse_(text.c_str(), x->allocator, &result);
        return result;
    }
    if (gateway) {
        result = ZEL_PORTALHTTP_RESULT_NoMemory;
        ZelJson json;
        if (ZelJsonConstruct(&json, text.c_str(), x->allocator) == nullptr) {
            ZEL_LOG_ERROR(Cat(), kFile, "ZelJsonConstruct returned error!");
        } else {
            ZelJsonObjectForEach(&json, &ZelPortalSessionReadGatewayJoinCode_, &result);
            ZelJsonDestruct(&json);
        }
        if (result != 200) {
            ZEL_LOG_ERROR(Cat(), kFile, "gateway join returned error: %d", static_cast<int>(result));
            return result;
        }
    }
    // The answer may echo the PIN: it is logged masked.
    ZelString masked;
    ZelStringConstructDefault(&masked, x->allocator);
    if (ZelPortalLogMaskAppend(text.data(), text.size(), &masked))
        ZEL_LOG_DEBUG(Cat(), kFile, "JoinConference response: %s", ZelStringCStr(&masked));
    ZelStringDestruct(&masked);
    ZelPortalSessionSetStateDirect_(x, ZEL_PORTALSESSION_STATE_InConference);
    return 200;
}

ZelInt ZelPortalSessionDoMakeCall_(ZelPortalSession *session, const char *entityId)
{
    std::string text;
    const std::string id = entityId != nullptr ? entityId : "";
    const auto build = [&](ZelHttpRequest *r) {
        return Body<ZelPortalUserProtocolDirectCallRequest>(
            r,
            [&](ZelPortalUserProtocolDirectCallRequest *v, ZelAllocator *a) {
                return ZelPortalUserProtocolDirectCallRequestConstruct(v, id.c_str(), a) != nullptr;
            },
            &ZelPortalUserProtocolDirectCallRequestDestruct, &ZelPortalSoapBodyTypeC0SetDirectCallRequest);
    };
    return Run(session, "directCall", build, "GenerateMakeCallRequestHC() returned error!", ZEL_PORTAL_RESULT_NoBody,
               "directCall failed, result code %u", true, &text);
}

ZelBool ZelPortalSessionDoLeave_(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = X(session);
    zelportal::WithEpClient(x, [](ZelCsEpClient *client) {
        if (client != nullptr)
            ZelCsEpClientSendEndpointChanged(client, nullptr, nullptr, nullptr, false, ZELCSEPCLIENT_LastRing_None, false,
                                             ZELCSEPCLIENT_LastAlert_None);
    });
    ZelPortalSessionSetStateDirect_(x, ZEL_PORTALSESSION_STATE_Active);
    return true;
}

} // extern "C"

namespace {

const char *PinOrNull(const ZelString *pin) { return pin != nullptr && ZelStringLength(pin) != 0 ? ZelStringCStr(pin) : nullptr; }

ZelInt JoinRequest(ZelPortalSession *s, const ZelString *entityId, const ZelString *pin, void *)
{
    return ZelPortalSessionDoJoinConference_(s, Str(entityId), PinOrNull(pin));
}
ZelInt MakeCallRequest(ZelPortalSession *s, const ZelString *entityId, void *)
{
    return ZelPortalSessionDoMakeCall_(s, Str(entityId));
}
ZelInt SearchRequest(ZelPortalSession *s, ZelBool myContacts, ZelPortalSessionSearchPayload *p, void *)
{
    return myContacts ? ZelPortalSessionDoSearchMyContacts_(s, Str(&p->query), p->entityType, p->start, p->limit, &p->list, &p->total)
                      : ZelPortalSessionDoSearch_(s, Str(&p->query), p->entityType, p->start, p->limit, &p->list, &p->total);
}
ZelInt ParticipantsRequest(ZelPortalSession *s, ZelPortalSessionParticipantsPayload *p, void *)
{
    return ZelPortalSessionDoGetRoomParticipants_(s, p, &p->list);
}
ZelInt LectureRequest(ZelPortalSession *s, ZelPortalSessionParticipantsPayload *p, ZelInt *total, void *)
{
    return ZelPortalSessionDoGetLectureModeParticipants_(s, p, &p->query, total, p->start, &p->list);
}
ZelInt RoomsRequest(ZelPortalSession *s, ZelPortalSessionRoomsPayload *p, const char *, void *)
{
    return ZelPortalSessionDoGetRooms_(s, &p->entity, &p->list) ? 200 : ZEL_PORTAL_RESULT_BadResponse;
}
ZelInt EntityRequest(ZelPortalSession *s, ZelPortalEntity *entity, void *) { return ZelPortalSessionDoGetEntity_(s, entity); }

} // namespace

extern "C" void ZelPortalSessionFillRequests_(ZelPortalSessionRequests *r)
{
    r->joinConference = &JoinRequest;
    r->makeCall = &MakeCallRequest;
    r->search = &SearchRequest;
    r->getRoomParticipants = &ParticipantsRequest;
    r->getLectureModeParticipants = &LectureRequest;
    r->getRooms = &RoomsRequest;
    r->getEntity = &EntityRequest;
}
