/*
 * Keeps generic passwords in the Secret Service through libsecret, turning its asynchronous calls
 * into blocking ones that answer with a status code. copyMatching(), update(), add() and remove()
 * check their query, take the object's mutex and build a Call, whose Exchange runs a private main
 * context until a result or the deadline arrives. The Call opens the service first; the matching
 * items are then searched and, where interaction is allowed, unlocked before they are read,
 * rewritten or deleted. One deadline spans all steps of an operation, so a search, a prompt and a
 * write share the same time.
 */
#include "platform/SecretServiceKeychain.h"

#include <QByteArray>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {

using namespace KeychainStatus;

// After the deadline has cancelled a call, the time it still gets to wind down before it is
// abandoned (a daemon that answers neither the call nor its cancellation).
constexpr int kWindDownMs = 2'000;
// The schema name is stored with each item and, as the schema has no flag to ignore it, takes part
// in every lookup: under another name, items stored earlier would no longer be found.
constexpr const char* kSchemaName = "dev.dorvik.vantorel.GenericPassword";
constexpr const char* kDefaultAlias = "default";

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
// Owns one reference. The `_finish` functions that return a new reference can be wrapped directly;
// a borrowed object needs g_object_ref first.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const
    {
        if (error)
            g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Drops the reference each node holds along with the list, so only lists that own their items
// belong in an ObjectList. Lists that merely borrow objects are freed with g_list_free instead.
struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const
    {
        if (value)
            secret_value_unref(value);
    }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

const SecretSchema* itemSchema()
{
    // Static, so the pointer stays valid for as long as an asynchronous call may use it.
    static const SecretSchema schema = {
        kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// One exchange with the Secret Service: a private main context made the thread's default
// (so libsecret delivers its results here, whatever thread calls), one cancellable, and a
// deadline that cancels whatever is still running.
class Exchange {
public:
    explicit Exchange(int timeoutMs)
        : m_context(g_main_context_new())
        , m_cancellable(g_cancellable_new())
    {
        // This has to precede the first call: GIO delivers a result to the context that was the
        // thread's default when the call was started.
        g_main_context_push_thread_default(m_context);
        // The clock starts here, not with each await(), so whatever the first calls use up is
        // missing from the later ones.
        m_deadline = g_timeout_source_new(guint(timeoutMs));
        g_source_set_callback(m_deadline, &Exchange::onDeadline, this, nullptr);
        g_source_attach(m_deadline, m_context);
    }

    ~Exchange()
    {
        // A timer that has fired is already destroyed, but the reference held here keeps it valid,
        // so destroying it once more does nothing.
        g_source_destroy(m_deadline);
        g_source_unref(m_deadline);
        if (m_windDown) {
            g_source_destroy(m_windDown);
            g_source_unref(m_windDown);
        }
        if (!m_abandoned) {
            // Completions of finished calls may have left idle work behind.
            while (g_main_context_iteration(m_context, FALSE)) { }
        }
        // The context must be popped on the thread that pushed it, so an exchange is created and
        // destroyed on the same thread.
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
        g_object_unref(m_cancellable);
    }

    // The timers hold this object's address, so it can be neither copied nor moved.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    bool timedOut() const { return m_timedOut; }

    // Starts one asynchronous call and runs the context until it completes. Nothing when
    // the call had to be abandoned after its deadline.
    template <typename Start>
    GObjectPtr<GAsyncResult> await(Start&& start)
    {
        // Once one call has been abandoned the context must not run again, so later calls fail at
        // once without being started.
        if (m_abandoned)
            return nullptr;
        // On the heap: an abandoned call may still hold the slot's address. Its completion
        // can only be delivered through this context, which nobody iterates afterwards, so
        // the slot is then left behind on purpose.
        auto* slot = new GAsyncResult*(nullptr);
        start(m_cancellable, &Exchange::onReady, slot);
        // Each pass blocks until a source is ready. The deadline timer, and after it the wind-down
        // timer, make sure that the loop wakes up even when the service stays silent.
        while (!*slot && !m_abandoned)
            g_main_context_iteration(m_context, TRUE);
        if (!*slot)
            return nullptr;
        // Takes over the reference that onReady() added.
        GObjectPtr<GAsyncResult> result(*slot);
        delete slot;
        return result;
    }

private:
    // Runs inside the iteration in await(). GIO drops its own reference to the result after the
    // callback, so one is added here; filling the slot is what ends the loop.
    static void onReady(GObject*, GAsyncResult* result, gpointer slot)
    {
        *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
    }

    // Cancelling does not end the wait by itself: the running call still has to complete, normally
    // with a cancellation error, and await() returns that result. The second timer covers a call
    // that does not complete even then. With a timeout of 10,000 ms, await() gives up after about
    // 12,000 ms.
    static gboolean onDeadline(gpointer data)
    {
        auto* self = static_cast<Exchange*>(data);
        self->m_timedOut = true;
        g_cancellable_cancel(self->m_cancellable);
        self->m_windDown = g_timeout_source_new(kWindDownMs);
        g_source_set_callback(self->m_windDown, &Exchange::onWindDownEnded, self, nullptr);
        g_source_attach(self->m_windDown, self->m_context);
        return G_SOURCE_REMOVE;
    }

    static gboolean onWindDownEnded(gpointer data)
    {
        static_cast<Exchange*>(data)->m_abandoned = true;
        return G_SOURCE_REMOVE;
    }

    GMainContext* m_context;
    GCancellable* m_cancellable;
    GSource* m_deadline = nullptr;
    GSource* m_windDown = nullptr;
    bool m_timedOut = false;
    bool m_abandoned = false;
};

// Maps a failure to a keychain status. A passed deadline outranks the error itself, which by then
// usually tells only of the cancellation.
qint32 statusFor(const GError* error, const Exchange& exchange)
{
    if (exchange.timedOut() || !error)
        return kIOError;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return kInteractionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return kItemNotFound;
        default:
            return kIOError;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        // Nobody owns the service's bus name, or the bus could not start a program for it. That
        // means there is no keychain at all, which callers can tell from a keychain that failed.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return kNotAvailable;
        default:
            return kIOError;
        }
    }
    return kIOError;
}

// Starts one asynchronous call and finishes it: kIOError when the call had to be abandoned,
// the status of the error that finishing reports, else the status `finish` makes of the result.
template <typename Start, typename Finish>
qint32 complete(Exchange& exchange, Start&& start, Finish&& finish)
{
    auto result = exchange.await(std::forward<Start>(start));
    if (!result)
        return kIOError;
    GError* rawError = nullptr;
    // `finish` may return kSuccess and still have set an error, as the search does. The error
    // therefore wins, and the returned status counts only without one.
    const qint32 status = finish(result.get(), &rawError);
    GErrorPtr error(rawError);
    return error ? statusFor(error.get(), exchange) : status;
}

// The call's view of the service: the exchange, the service proxy and the item attributes.
class Call {
public:
    // The names are kept as UTF-8 members because the attribute tables store bare pointers into
    // them.
    Call(int timeoutMs, const KeychainQuery& query)
        : m_exchange(timeoutMs)
        , m_service(query.service.toUtf8())
        , m_account(query.account.toUtf8())
    { }

    Exchange& exchange() { return m_exchange; }
    SecretService* service() const { return m_secretService.get(); }

    // Connects to the session bus and opens the Secret Service (with a transfer session when
    // secrets are read or written).
    qint32 open(bool withSession)
    {
        GError* rawError = nullptr;
        auto bus = m_exchange.await([](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
            g_bus_get(G_BUS_TYPE_SESSION, cancellable, ready, slot);
        });
        if (!bus)
            return kIOError;
        GObjectPtr<GDBusConnection> connection(g_bus_get_finish(bus.get(), &rawError));
        GErrorPtr busError(rawError);
        // Without a session bus there is no keychain to reach, whereas a timeout says nothing
        // about whether one exists.
        if (!connection)
            return m_exchange.timedOut() ? kIOError : kNotAvailable;
        // The bus connection is process-wide: a session bus that goes away must not end
        // the program (GIO's default for it).
        g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

        const auto flags = withSession ? SECRET_SERVICE_OPEN_SESSION : SECRET_SERVICE_NONE;
        return complete(
            m_exchange,
            [flags](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
                secret_service_open(SECRET_TYPE_SERVICE, nullptr, flags, cancellable, ready, slot);
            },
            [this](GAsyncResult* opened, GError** error) {
                m_secretService.reset(secret_service_open_finish(opened, error));
                return m_secretService ? kSuccess : kIOError;
            });
    }

    // Every item of this service and account, locked ones included; never unlocks.
    qint32 search(bool loadSecrets, ObjectList& items)
    {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        // The table frees neither keys nor values: they are literals and the bytes of this call's
        // members, which have to outlive it.
        g_hash_table_insert(attributes, const_cast<char*>("service"), m_service.data());
        g_hash_table_insert(attributes, const_cast<char*>("account"), m_account.data());
        const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
        SecretService* service = m_secretService.get();
        const qint32 status = complete(
            m_exchange,
            [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
                secret_service_search(
                    service, itemSchema(), attributes, SecretSearchFlags(flags), cancellable, ready, slot);
            },
            [&](GAsyncResult* searched, GError** error) {
                // Replaces the previous list and releases its items, so pointers borrowed from an
                // earlier search end here.
                items.reset(secret_service_search_finish(service, searched, error));
                return kSuccess;
            });
        g_hash_table_unref(attributes);
        return status;
    }

    // Asks the service to unlock `objects` (it may prompt). kUserCanceled when nothing was
    // unlocked: the prompt was dismissed.
    qint32 unlock(GList* objects)
    {
        SecretService* service = m_secretService.get();
        return complete(
            m_exchange,
            [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
                secret_service_unlock(service, objects, cancellable, ready, slot);
            },
            [&](GAsyncResult* unlocked, GError** error) {
                // Unlocking only some of the objects counts as success: with two locked and one of
                // them unlocked, the count is 1. Callers have to check which items are open
                // afterwards.
                const gint count = secret_service_unlock_finish(service, unlocked, nullptr, error);
                return count > 0 ? kSuccess : kUserCanceled;
            });
    }

    // The matching unlocked items. While interaction is allowed, locked matches are unlocked
    // first (which may prompt) and searched again.
    qint32 unlockedItems(bool interactionAllowed, bool loadSecrets, ObjectList& items)
    {
        // Searching loads the secrets of unlocked items only; locked ones stay as they are.
        if (const qint32 status = search(loadSecrets, items); status != kSuccess)
            return status;
        if (!items)
            return kItemNotFound;
        // Without interaction, locked matches are passed over rather than reported: one open and
        // one locked match still give success with the open one.
        if (interactionAllowed) {
            GList* locked = nullptr;
            for (GList* node = items.get(); node; node = node->next) {
                // This list borrows the items from `items`, so it is freed without releasing them,
                // and before the second search replaces them.
                if (secret_item_get_locked(SECRET_ITEM(node->data)))
                    locked = g_list_prepend(locked, node->data);
            }
            if (locked) {
                const qint32 status = unlock(locked);
                g_list_free(locked);
                if (status != kSuccess)
                    return status;
                // The first search could not load the secrets of the items that were locked then,
                // so the unlocked ones have to be fetched again.
                if (const qint32 again = search(loadSecrets, items); again != kSuccess)
                    return again;
                if (!items)
                    return kItemNotFound;
            }
        }
        GList* open = nullptr;
        for (GList* node = items.get(); node; node = node->next) {
            // The extra reference keeps the item alive when `items` lets go of the old list below.
            if (!secret_item_get_locked(SECRET_ITEM(node->data)))
                open = g_list_append(open, g_object_ref(node->data));
        }
        // Matches exist but all are locked. With interaction allowed the user has left them so;
        // otherwise nobody could be asked.
        if (!open)
            return interactionAllowed ? kUserCanceled : kInteractionNotAllowed;
        items.reset(open);
        return kSuccess;
    }

    // Opens the service and finds the matching unlocked items (see unlockedItems).
    qint32 openItems(bool withSession, bool interactionAllowed, bool loadSecrets, ObjectList& items)
    {
        if (const qint32 status = open(withSession); status != kSuccess)
            return status;
        return unlockedItems(interactionAllowed, loadSecrets, items);
    }

    // Applies one asynchronous change to every matching unlocked item, stopping at the first
    // that fails. `start(item, cancellable, ready, slot)` starts the change;
    // `finish(item, result, error)` finishes it.
    template <typename Start, typename Finish>
    qint32 changeEachItem(bool withSession, bool interactionAllowed, Start&& start, Finish&& finish)
    {
        // There is no rollback: if the second of three items fails, the first stays changed and
        // the third is not touched. Old secrets are not loaded, since a change does not need them.
        ObjectList items(nullptr);
        if (const qint32 status = openItems(withSession, interactionAllowed, false, items); status != kSuccess)
            return status;
        for (GList* node = items.get(); node; node = node->next) {
            SecretItem* item = SECRET_ITEM(node->data);
            const qint32 status = complete(
                m_exchange,
                [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
                    start(item, cancellable, ready, slot);
                },
                [&](GAsyncResult* result, GError** error) {
                    // `finish` hands back no status; a failed change shows in `error`, which
                    // complete() turns into the result.
                    finish(item, result, error);
                    return kSuccess;
                });
            if (status != kSuccess)
                return status;
        }
        return kSuccess;
    }

    // The attributes for a new item, the same pair search() looks for. The caller releases the
    // table with g_hash_table_unref, and it must not outlive this call, whose bytes it points to.
    GHashTable* newAttributes()
    {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), m_service.data());
        g_hash_table_insert(attributes, const_cast<char*>("account"), m_account.data());
        return attributes;
    }

    const QByteArray& account() const { return m_account; }

private:
    // Declared first and so destroyed last: the service proxy is released while the private
    // context is still the thread's default.
    Exchange m_exchange;
    QByteArray m_service;
    QByteArray m_account;
    GObjectPtr<SecretService> m_secretService;
};

// The service name is required, while the account may be empty. The operations answer anything
// else with kParam before contacting the service.
bool isSupported(const KeychainQuery& query)
{
    return query.itemClass == KeychainItemClass::genericPassword && !query.service.isEmpty();
}

SecretValuePtr newValue(const QByteArray& data)
{
    // The length is passed along, so a secret may contain zero bytes; libsecret keeps its own copy
    // of the data.
    return SecretValuePtr(secret_value_new(data.constData(), data.size(), "text/plain"));
}

}  // namespace

// The quiet timeout bounds operations that may not prompt, the prompt timeout those that may have
// to wait for the user to answer.
SecretServiceKeychain::SecretServiceKeychain(int quietTimeoutMs, int promptTimeoutMs)
    : m_quietTimeoutMs(quietTimeoutMs)
    , m_promptTimeoutMs(promptTimeoutMs)
{ }

int SecretServiceKeychain::timeoutMs() const
{
    return m_interactionAllowed ? m_promptTimeoutMs : m_quietTimeoutMs;
}

std::pair<qint32, bool> SecretServiceKeychain::userInteractionAllowed()
{
    return {kSuccess, m_interactionAllowed.load()};
}

qint32 SecretServiceKeychain::setUserInteractionAllowed(bool allowed)
{
    // This does not take the mutex, so it returns at once even while another thread waits for a
    // prompt.
    m_interactionAllowed = allowed;
    return kSuccess;
}

// Without returnData this only tests for a match and needs no transfer session. It still asks for
// an unlocked item, so when every match is locked and interaction is off the answer is
// kInteractionNotAllowed, not kSuccess.
KeychainCopyResult SecretServiceKeychain::copyMatching(const KeychainQuery& query)
{
    if (!isSupported(query))
        return {kParam, std::nullopt};
    // One operation at a time, prompts included: a second caller waits until the first has
    // finished or run out of time.
    std::lock_guard guard(m_mutex);
    const bool interactive = m_interactionAllowed;
    Call call(timeoutMs(), query);
    // Declared after the call, so the items are released before its context goes away.
    ObjectList items(nullptr);
    if (const qint32 status = call.openItems(query.returnData, interactive, query.returnData, items);
        status != kSuccess)
        return {status, std::nullopt};
    if (!query.returnData)
        return {kSuccess, std::nullopt};
    // When several items match, the first in the service's order supplies the secret.
    SecretValuePtr value(secret_item_get_secret(SECRET_ITEM(items.get()->data)));
    if (!value)
        return {kSuccess, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The bytes are copied because `value` releases its buffer on return.
    return {kSuccess, QByteArray(bytes, qsizetype(length))};
}

// `query` selects the items and `attributes` supplies only the new secret; labels and lookup
// attributes stay as they are. When nothing matches, the result is kItemNotFound and no item is
// created.
qint32 SecretServiceKeychain::update(const KeychainQuery& query, const KeychainQuery& attributes)
{
    if (!isSupported(query) || !attributes.valueData)
        return kParam;
    std::lock_guard guard(m_mutex);
    Call call(timeoutMs(), query);
    // One value serves all matching items, so it has to live until the last change is done.
    const SecretValuePtr value = newValue(*attributes.valueData);
    return call.changeEachItem(
        true, m_interactionAllowed,
        [&](SecretItem* item, GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
            secret_item_set_secret(item, value.get(), cancellable, ready, slot);
        },
        [](SecretItem* item, GAsyncResult* written, GError** error) {
            secret_item_set_secret_finish(item, written, error);
        });
}

// Takes one of two ways. An unlocked default collection gets the item directly, without a prompt;
// a locked or absent one needs the user first and is then stored to by its alias.
qint32 SecretServiceKeychain::add(const KeychainQuery& attributes)
{
    if (!isSupported(attributes) || !attributes.valueData)
        return kParam;
    std::lock_guard guard(m_mutex);
    const bool interactive = m_interactionAllowed;
    Call call(timeoutMs(), attributes);
    if (const qint32 status = call.open(true); status != kSuccess)
        return status;
    SecretService* service = call.service();
    Exchange& exchange = call.exchange();

    GObjectPtr<SecretCollection> collection;
    const qint32 found = complete(
        exchange,
        [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
            secret_collection_for_alias(service, kDefaultAlias, SECRET_COLLECTION_NONE, cancellable, ready, slot);
        },
        [&](GAsyncResult* result, GError** error) {
            // An alias that leads to no collection is not an error: the pointer just stays null,
            // and the check below handles it.
            collection.reset(secret_collection_for_alias_finish(result, error));
            return kSuccess;
        });
    if (found != kSuccess)
        return found;

    // The label is for display, and lookups go by the attributes. An account named main gives
    // "Vantorel (main)".
    const QByteArray label = QStringLiteral("Vantorel (%1)").arg(QString::fromUtf8(call.account())).toUtf8();
    SecretValuePtr value = newValue(*attributes.valueData);
    GHashTable* itemAttributes = call.newAttributes();
    qint32 status = kSuccess;
    if (!collection || secret_collection_get_locked(collection.get())) {
        if (!interactive) {
            // Creating or unlocking the default collection needs the user.
            g_hash_table_unref(itemAttributes);
            return kInteractionNotAllowed;
        }
        if (collection) {
            // The list only borrows the collection, which `collection` goes on owning.
            GList* objects = g_list_append(nullptr, collection.get());
            status = call.unlock(objects);
            g_list_free(objects);
        }
        if (status == kSuccess) {
            // Storing through the default alias lets the service create the collection (and
            // ask the user for its password) when there is none yet.
            status = complete(
                exchange,
                [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
                    secret_service_store(service, itemSchema(), itemAttributes, SECRET_COLLECTION_DEFAULT,
                        label.constData(), value.get(), cancellable, ready, slot);
                },
                [&](GAsyncResult* stored, GError** error) {
                    // A refusal without an error counts as the user's cancellation; with an error,
                    // complete() uses the status of that error instead.
                    return secret_service_store_finish(service, stored, error) ? kSuccess : kUserCanceled;
                });
        }
        g_hash_table_unref(itemAttributes);
        return status;
    }

    status = complete(
        exchange,
        [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
            // With the replace flag, an item that has the same attributes is overwritten: adding
            // the same service and account twice leaves one item with the second secret, and no
            // duplicate is reported.
            secret_item_create(collection.get(), itemSchema(), itemAttributes, label.constData(), value.get(),
                SECRET_ITEM_CREATE_REPLACE, cancellable, ready, slot);
        },
        [](GAsyncResult* created, GError** error) {
            // The new item is needed only to tell success from failure, and is released right
            // away.
            GObjectPtr<SecretItem> item(secret_item_create_finish(created, error));
            return item ? kSuccess : kIOError;
        });
    g_hash_table_unref(itemAttributes);
    return status;
}

// Deletes every unlocked match, not just the first, and gives kItemNotFound when there is none. No
// secret crosses the bus, so the service is opened without a transfer session.
qint32 SecretServiceKeychain::remove(const KeychainQuery& query)
{
    if (!isSupported(query))
        return kParam;
    std::lock_guard guard(m_mutex);
    Call call(timeoutMs(), query);
    return call.changeEachItem(
        false, m_interactionAllowed,
        [](SecretItem* item, GCancellable* cancellable, GAsyncReadyCallback ready, gpointer slot) {
            secret_item_delete(item, cancellable, ready, slot);
        },
        [](SecretItem* item, GAsyncResult* deleted, GError** error) {
            secret_item_delete_finish(item, deleted, error);
        });
}
