#include "platform/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace {

constexpr char itemLabel[] = "Session Quorvelle";
constexpr char contentType[] = "application/octet-stream";

const SecretSchema& itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "app.quorvelle.Session";
        // Items are found by their attributes alone, whoever wrote them.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GHashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct GSourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
};
struct GMainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using CancellablePtr = std::unique_ptr<GCancellable, GObjectUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;
using ItemListPtr = std::unique_ptr<GList, ObjectListFree>;
using HashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

using ResultPtr = std::unique_ptr<GAsyncResult, GObjectUnref>;
using SourcePtr = std::unique_ptr<GSource, GSourceUnref>;

constexpr std::chrono::milliseconds cancellationGrace{200};

// The main context where this thread's calls run their asynchronous libsecret operations,
// apart from the application's own loop.
GMainContext* callContext()
{
    thread_local const std::unique_ptr<GMainContext, GMainContextUnref> context(
        g_main_context_new());
    return context.get();
}

// The state of one asynchronous operation, shared with its completion callback. Normally
// freed by the caller; an operation given up at the deadline frees it when it completes
// (on a later call's iteration of the same context), if it ever does.
struct Pending {
    GAsyncResult* result = nullptr;
    bool givenUp = false;

    static void finished(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* pending = static_cast<Pending*>(data);
        if (pending->givenUp) {
            delete pending;
            return;
        }
        pending->result = G_ASYNC_RESULT(g_object_ref(result));
    }
};

// A timeout source on the call context that sets *fired when the limit has passed.
SourcePtr startTimer(std::chrono::milliseconds limit, bool* fired)
{
    SourcePtr source(g_timeout_source_new(guint(limit.count())));
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        fired, nullptr);
    g_source_attach(source.get(), callContext());
    return source;
}

// One call to the Secret Service, bounded in time. Its operations run asynchronously on
// the thread's call context, which the call iterates itself until they finish. At the
// deadline the cancellable is cancelled; an operation that still has not ended shortly
// after (libsecret does not end every operation on cancellation: a pending unlock prompt
// can keep it waiting for ever) is given up, and the call goes on without it. timedOut,
// which must outlive the call, says from the start of the call on whether the limit passed.
class ServiceCall {
public:
    ServiceCall(std::chrono::milliseconds limit, bool& timedOut)
        : m_cancellable(g_cancellable_new())
        , m_timedOut(timedOut)
    {
        m_timedOut = false;
        g_main_context_push_thread_default(callContext());
        m_deadline = startTimer(limit, &m_timedOut);
    }

    ~ServiceCall()
    {
        g_source_destroy(m_deadline.get());
        g_main_context_pop_thread_default(callContext());
    }

    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

    bool timedOut() const { return m_timedOut; }

    // Starts an operation with start(cancellable, callback, data) and waits for its result;
    // none when it was given up.
    template <typename Start>
    ResultPtr await(Start start)
    {
        if (m_timedOut)
            return nullptr;
        auto* pending = new Pending;
        start(m_cancellable.get(), &Pending::finished, pending);
        while (!pending->result && !m_timedOut)
            g_main_context_iteration(callContext(), TRUE);
        if (!pending->result) {
            // Most operations end at once on their cancellation.
            g_cancellable_cancel(m_cancellable.get());
            bool graceOver = false;
            const SourcePtr grace = startTimer(cancellationGrace, &graceOver);
            while (!pending->result && !graceOver)
                g_main_context_iteration(callContext(), TRUE);
            g_source_destroy(grace.get());
        }
        if (!pending->result) {
            pending->givenUp = true;
            return nullptr;
        }
        ResultPtr result(pending->result);
        delete pending;
        return result;
    }

    // The Secret Service on the session bus, or none when it cannot be reached.
    ServicePtr connect()
    {
        // The process-wide session connection, which libsecret shares. GLib ends the
        // process when that connection closes; losing the bus must only make the keychain
        // unreachable.
        const ResultPtr busResult = await([](GCancellable* cancellable, GAsyncReadyCallback callback,
                                             gpointer data) {
            g_bus_get(G_BUS_TYPE_SESSION, cancellable, callback, data);
        });
        if (!busResult)
            return nullptr;
        GError* rawError = nullptr;
        const ConnectionPtr bus(g_bus_get_finish(busResult.get(), &rawError));
        ErrorPtr busError(rawError);
        if (!bus)
            return nullptr;
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

        const ResultPtr serviceResult = await([](GCancellable* cancellable,
                                                 GAsyncReadyCallback callback, gpointer data) {
            secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, callback, data);
        });
        if (!serviceResult)
            return nullptr;
        ServicePtr service(secret_service_get_finish(serviceResult.get(), &rawError));
        ErrorPtr serviceError(rawError);
        return service;
    }

private:
    CancellablePtr m_cancellable;
    bool& m_timedOut;
    SourcePtr m_deadline;
};

// The attributes as libsecret takes them, or none when one is not in the schema (libsecret
// would refuse it with a critical warning).
HashTablePtr attributeTable(const SecretStore::Attributes& attributes)
{
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        bool known = false;
        for (const SecretSchemaAttribute& attribute : itemSchema().attributes) {
            if (attribute.name && name == attribute.name)
                known = true;
        }
        if (!known)
            return nullptr;
        g_hash_table_insert(table.get(), g_strdup(name.constData()),
                            g_strdup(it.value().toUtf8().constData()));
    }
    return table;
}

// Whether a failure says that the service is not there (any more) rather than that it
// refused the call.
bool isUnreachable(const GError* error)
{
    if (error->domain == G_IO_ERROR)
        return error->code != G_IO_ERROR_DBUS_ERROR; // transport failures
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        return true;
    default:
        // Activation of the service failed.
        return error->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED
            && error->code <= G_DBUS_ERROR_SPAWN_FAILED;
    }
}

int statusOf(const GError* error, const ServiceCall& call)
{
    if (call.timedOut())
        return SecretStore::missingEntitlement;
    if (!error)
        return LibsecretSecretStore::internalComponent;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return LibsecretSecretStore::userCanceled;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            // Locked in the meantime: out of reach until its user unlocks it.
            return SecretStore::missingEntitlement;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return SecretStore::itemNotFound;
        default:
            return LibsecretSecretStore::internalComponent;
        }
    }
    if (isUnreachable(error))
        return SecretStore::missingEntitlement;
    return LibsecretSecretStore::internalComponent;
}

// The items that carry the attributes, and the status of the search (success when it ran,
// even if it found nothing). Never unlocks: locked items come back as they are, without
// their secrets.
struct ItemList {
    ItemListPtr found;
    int status = SecretStore::success;
};

ItemList search(ServiceCall& call, SecretService* service, GHashTable* attributes,
                SecretSearchFlags flags)
{
    // SECRET_SEARCH_UNLOCK stays out of the flags: with it, a locked item opens the
    // keyring's unlock prompt.
    const ResultPtr result = call.await(
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            secret_service_search(service, &itemSchema(), attributes, flags, cancellable,
                                  callback, data);
        });
    if (!result)
        return {nullptr, SecretStore::missingEntitlement};
    GError* rawError = nullptr;
    ItemListPtr found(secret_service_search_finish(service, result.get(), &rawError));
    const ErrorPtr error(rawError);
    if (error)
        return {nullptr, statusOf(error.get(), call)};
    return {std::move(found), SecretStore::success};
}

} // namespace

LibsecretSecretStore::LibsecretSecretStore(std::chrono::milliseconds timeLimit)
    : m_timeLimit(timeLimit)
{
}

std::optional<QByteArray> LibsecretSecretStore::read(const Attributes& attributes)
{
    ServiceCall call(m_timeLimit, m_lastCallTimedOut);
    const HashTablePtr table = attributeTable(attributes);
    if (!table)
        return std::nullopt;
    const ServicePtr service = call.connect();
    if (!service)
        return std::nullopt;

    // The first item found is an unlocked one when there is one. A locked item is not
    // readable: unlocking it would open the keyring's prompt.
    const ItemList items = search(call, service.get(), table.get(), SECRET_SEARCH_LOAD_SECRETS);
    if (!items.found || !items.found->data)
        return std::nullopt;
    auto* item = SECRET_ITEM(items.found->data);
    if (secret_item_get_locked(item))
        return std::nullopt;
    const ValuePtr value(secret_item_get_secret(item));
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return QByteArray(data, qsizetype(length));
}

int LibsecretSecretStore::add(const Attributes& attributes, const QByteArray& data)
{
    m_lastAddedItem.clear();
    ServiceCall call(m_timeLimit, m_lastCallTimedOut);
    const HashTablePtr table = attributeTable(attributes);
    if (!table)
        return parameterError;
    const ServicePtr service = call.connect();
    if (!service)
        return missingEntitlement;

    // A locked or missing default collection would have the keyring prompt its user (to
    // unlock or to create it): it counts as a keychain that cannot be used yet.
    const ResultPtr found = call.await(
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
            secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT,
                                        SECRET_COLLECTION_NONE, cancellable, callback, userData);
        });
    if (!found)
        return missingEntitlement;
    GError* rawError = nullptr;
    const CollectionPtr collection(secret_collection_for_alias_finish(found.get(), &rawError));
    const ErrorPtr collectionError(rawError);
    if (collectionError)
        return statusOf(collectionError.get(), call);
    if (!collection || secret_collection_get_locked(collection.get()))
        return missingEntitlement;

    const ValuePtr value(secret_value_new(data.constData(), data.size(), contentType));
    const ResultPtr created = call.await(
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
            secret_item_create(collection.get(), &itemSchema(), table.get(), itemLabel,
                               value.get(), SECRET_ITEM_CREATE_REPLACE, cancellable, callback,
                               userData);
        });
    if (!created)
        return missingEntitlement;
    const ItemPtr item(secret_item_create_finish(created.get(), &rawError));
    const ErrorPtr error(rawError);
    if (!item)
        return statusOf(error.get(), call);
    m_lastAddedItem = QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get())));
    return success;
}

int LibsecretSecretStore::remove(const Attributes& attributes)
{
    return removeMatching(attributes, QString());
}

int LibsecretSecretStore::removeAllBut(const Attributes& attributes, const QString& keptItem)
{
    return removeMatching(attributes, keptItem);
}

QString LibsecretSecretStore::lastAddedItem() const
{
    return m_lastAddedItem;
}

int LibsecretSecretStore::removeMatching(const Attributes& attributes, const QString& keptPath)
{
    ServiceCall call(m_timeLimit, m_lastCallTimedOut);
    const HashTablePtr table = attributeTable(attributes);
    if (!table)
        return parameterError;
    const ServicePtr service = call.connect();
    if (!service)
        return missingEntitlement;

    const ItemList items = search(call, service.get(), table.get(), SECRET_SEARCH_ALL);
    if (items.status != success)
        return items.status;

    int status = itemNotFound;
    for (GList* link = items.found.get(); link; link = link->next) {
        auto* item = SECRET_ITEM(link->data);
        if (!keptPath.isEmpty() &&
            keptPath == QLatin1String(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))))
            continue;
        if (status == itemNotFound)
            status = success;
        if (secret_item_get_locked(item)) {
            // Deleting it would need the keyring unlocked, by its user: the item is out of
            // reach for now, like a keychain that cannot be used.
            status = missingEntitlement;
            continue;
        }
        const ResultPtr result = call.await(
            [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                secret_item_delete(item, cancellable, callback, data);
            });
        if (!result)
            return missingEntitlement;
        GError* rawError = nullptr;
        const gboolean deleted = secret_item_delete_finish(item, result.get(), &rawError);
        const ErrorPtr error(rawError);
        if (!deleted && status == success)
            status = statusOf(error.get(), call);
    }
    return status;
}

QString LibsecretSecretStore::messageForStatus(int status) const
{
    switch (status) {
    case success:
        return QStringLiteral("aucune erreur");
    case missingEntitlement:
        return QStringLiteral("aucun trousseau (Secret Service) n'a répondu");
    case itemNotFound:
        return QStringLiteral("élément introuvable dans le trousseau");
    case interactionNotAllowed:
        return QStringLiteral("le trousseau est verrouillé");
    case userCanceled:
        return QStringLiteral("déverrouillage du trousseau annulé");
    case parameterError:
        return QStringLiteral("attribut de trousseau inconnu");
    case internalComponent:
        return QStringLiteral("le trousseau a signalé une erreur");
    default:
        return {};
    }
}

bool LibsecretSecretStore::lastCallTimedOut() const
{
    return m_lastCallTimedOut;
}
