#pragma once

// A small provider container for the UI thread: lazily created shared values, notifiers that
// hold state, families keyed by an id, overrides at start, watchers that recompute when what
// they watch changes, select, listeners, auto-dispose and dispose hooks.
//
// Providers are global constants; the container owns every value they create and disposes
// them in reverse order of creation. Nothing here is thread-safe: call it from one thread.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace station {

class ProviderContainer;
class Ref;
class ProviderElementBase;

template <class T> class Provider;
template <class N> class NotifierProvider;

template <class T, class = void> struct IsEqualityComparable : std::false_type {};
template <class T>
struct IsEqualityComparable<T, std::void_t<decltype(std::declval<const T &>() == std::declval<const T &>())>>
    : std::true_type {};

class ProviderBase
{
public:
    explicit ProviderBase(std::string name, bool autoDispose = false)
        : m_name(std::move(name)), m_autoDispose(autoDispose)
    {
    }
    virtual ~ProviderBase() = default;
    ProviderBase(const ProviderBase &) = delete;
    ProviderBase &operator=(const ProviderBase &) = delete;

    const std::string &name() const { return m_name; }
    bool autoDispose() const { return m_autoDispose; }

    virtual std::unique_ptr<ProviderElementBase> createElement(ProviderContainer &container) const = 0;

private:
    std::string m_name;
    bool m_autoDispose;
};

// An override replaces how a provider's value is made inside one container.
struct ProviderOverride
{
    const ProviderBase *provider = nullptr;
    std::shared_ptr<void> factory; // std::function<T(Ref&)> of the provider's value type
};

// Ends a listener when destroyed. Movable, not copyable.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    ~Subscription() { cancel(); }
    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }

private:
    std::function<void()> m_cancel;
};

// The per-container state of one provider.
class ProviderElementBase
{
public:
    ProviderElementBase(ProviderContainer &container, const ProviderBase &provider);
    virtual ~ProviderElementBase();

    const ProviderBase &provider() const { return m_provider; }
    ProviderContainer &container() const { return m_container; }
    bool hasValue() const { return m_hasValue; }
    Ref &ref() { return *m_ref; }

    void ensureBuilt();
    // Drops the value, its dependencies and runs dispose hooks; the element stays registered.
    void disposeValue();
    // The value changed: dependents recompute, listeners are called.
    void notifyChanged();
    // What this element watches changed: drop and rebuild now.
    void invalidate();

    void addDependent(ProviderElementBase *dependent, std::function<bool()> changed);
    void removeDependent(ProviderElementBase *dependent);
    std::uint64_t addListener(std::function<void()> listener);
    void removeListener(std::uint64_t id);
    bool isUnused() const { return m_dependents.empty() && m_listeners.empty(); }
    void addDisposeHook(std::function<void()> hook) { m_disposeHooks.push_back(std::move(hook)); }
    void watchDependency(ProviderElementBase *dependency) { m_dependencies.insert(dependency); }
    std::uint64_t creationOrder() const { return m_creationOrder; }

protected:
    virtual void buildValue() = 0;
    virtual void destroyValue() = 0;
    void setHasValue(bool has) { m_hasValue = has; }
    const ProviderOverride *overrideOf() const;

private:
    friend class ProviderContainer;
    ProviderContainer &m_container;
    const ProviderBase &m_provider;
    std::unique_ptr<Ref> m_ref;
    bool m_hasValue = false;
    bool m_building = false;
    std::uint64_t m_creationOrder = 0;
    std::vector<std::function<void()>> m_disposeHooks;
    std::set<ProviderElementBase *> m_dependencies;
    std::map<ProviderElementBase *, std::function<bool()>> m_dependents;
    std::map<std::uint64_t, std::function<void()>> m_listeners;
    std::uint64_t m_nextListenerId = 1;
};

template <class T> class ValueElement : public ProviderElementBase
{
public:
    using Factory = std::function<T(Ref &)>;
    ValueElement(ProviderContainer &container, const ProviderBase &provider, Factory factory)
        : ProviderElementBase(container, provider), m_factory(std::move(factory))
    {
    }
    ~ValueElement() override { m_value.reset(); }

    const T &value()
    {
        ensureBuilt();
        return *m_value;
    }

protected:
    void buildValue() override
    {
        Factory factory = m_factory;
        if (const ProviderOverride *o = overrideOf())
            factory = *std::static_pointer_cast<Factory>(o->factory);
        m_value.emplace(factory(ref()));
    }
    void destroyValue() override { m_value.reset(); }

private:
    Factory m_factory;
    std::optional<T> m_value;
};

// Holds state and tells its watchers when it changes.
template <class S> class Notifier
{
public:
    using State = S;
    explicit Notifier(S initial) : m_state(std::move(initial)) {}
    virtual ~Notifier() = default;
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    const S &state() const { return m_state; }
    void setState(S next)
    {
        if constexpr (IsEqualityComparable<S>::value) {
            if (next == m_state)
                return;
        }
        m_state = std::move(next);
        if (m_onChanged)
            m_onChanged();
    }

    void attachToElement(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }

protected:
    // Changes the state where it is, for a state too large to copy on every change (a map of
    // which one entry changes): change(state) returns whether it changed anything, and only then
    // are the watchers told.
    template <class F> void changeState(F &&change)
    {
        if (change(m_state) && m_onChanged)
            m_onChanged();
    }

private:
    S m_state;
    std::function<void()> m_onChanged;
};

template <class N> class NotifierElement : public ProviderElementBase
{
public:
    using Factory = std::function<std::shared_ptr<N>(Ref &)>;
    NotifierElement(ProviderContainer &container, const ProviderBase &provider, Factory factory)
        : ProviderElementBase(container, provider), m_factory(std::move(factory))
    {
    }
    ~NotifierElement() override { m_notifier.reset(); }

    N &notifier()
    {
        ensureBuilt();
        return *m_notifier;
    }
    const typename N::State &state() { return notifier().state(); }

protected:
    void buildValue() override
    {
        Factory factory = m_factory;
        if (const ProviderOverride *o = overrideOf())
            factory = *std::static_pointer_cast<Factory>(o->factory);
        m_notifier = factory(ref());
        m_notifier->attachToElement([this] { notifyChanged(); });
    }
    void destroyValue() override
    {
        if (m_notifier)
            m_notifier->attachToElement({});
        m_notifier.reset();
    }

private:
    Factory m_factory;
    std::shared_ptr<N> m_notifier;
};

template <class T> class Provider : public ProviderBase
{
public:
    using Value = T;
    using Factory = std::function<T(Ref &)>;
    using Element = ValueElement<T>;

    Provider(std::string name, Factory create, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), m_create(std::move(create))
    {
    }

    std::unique_ptr<ProviderElementBase> createElement(ProviderContainer &container) const override
    {
        return std::make_unique<Element>(container, *this, m_create);
    }

    ProviderOverride overrideWithValue(T value) const
    {
        return overrideWith([value = std::move(value)](Ref &) { return value; });
    }
    ProviderOverride overrideWith(Factory create) const
    {
        return {this, std::make_shared<Factory>(std::move(create))};
    }

private:
    Factory m_create;
};

template <class N> class NotifierProvider : public ProviderBase
{
public:
    using NotifierType = N;
    using Value = typename N::State;
    using Factory = std::function<std::shared_ptr<N>(Ref &)>;
    using Element = NotifierElement<N>;

    NotifierProvider(std::string name, Factory create, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), m_create(std::move(create))
    {
    }

    std::unique_ptr<ProviderElementBase> createElement(ProviderContainer &container) const override
    {
        return std::make_unique<Element>(container, *this, m_create);
    }

    ProviderOverride overrideWith(Factory create) const
    {
        return {this, std::make_shared<Factory>(std::move(create))};
    }

private:
    Factory m_create;
};

// A family makes one provider per key, on first use, and keeps it for the program's life.
template <class P, class K> class ProviderFamily
{
public:
    using MakeFactory = std::function<typename P::Factory(const K &)>;
    ProviderFamily(std::string name, MakeFactory make, bool autoDispose = false)
        : m_name(std::move(name)), m_make(std::move(make)), m_autoDispose(autoDispose)
    {
    }

    const P &operator()(const K &key) const
    {
        auto it = m_members.find(key);
        if (it == m_members.end())
            it = m_members.emplace(key, std::make_unique<P>(m_name, m_make(key), m_autoDispose)).first;
        return *it->second;
    }

private:
    std::string m_name;
    MakeFactory m_make;
    bool m_autoDispose;
    mutable std::map<K, std::unique_ptr<P>> m_members;
};

template <class T, class K> class FamilyProvider : public ProviderFamily<Provider<T>, K>
{
public:
    FamilyProvider(std::string name, std::function<T(Ref &, const K &)> create, bool autoDispose = false)
        : ProviderFamily<Provider<T>, K>(
              std::move(name),
              [create = std::move(create)](const K &key) {
                  return [create, key](Ref &ref) { return create(ref, key); };
              },
              autoDispose)
    {
    }
};

template <class N, class K> class NotifierFamilyProvider : public ProviderFamily<NotifierProvider<N>, K>
{
public:
    NotifierFamilyProvider(std::string name, std::function<std::shared_ptr<N>(Ref &, const K &)> create,
                           bool autoDispose = false)
        : ProviderFamily<NotifierProvider<N>, K>(
              std::move(name),
              [create = std::move(create)](const K &key) {
                  return [create, key](Ref &ref) { return create(ref, key); };
              },
              autoDispose)
    {
    }
};

class ProviderContainer
{
public:
    explicit ProviderContainer(std::vector<ProviderOverride> overrides = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;

    template <class T> const T &read(const Provider<T> &provider)
    {
        Batch batch(*this);
        return static_cast<ValueElement<T> &>(element(provider)).value();
    }
    template <class N> const typename N::State &read(const NotifierProvider<N> &provider)
    {
        Batch batch(*this);
        return static_cast<NotifierElement<N> &>(element(provider)).state();
    }
    template <class N> N &notifier(const NotifierProvider<N> &provider)
    {
        Batch batch(*this);
        return static_cast<NotifierElement<N> &>(element(provider)).notifier();
    }

    // Calls listener after every change of the provider's value (and once at once if asked).
    template <class P> Subscription listen(const P &provider, std::function<void()> listener, bool fireImmediately = false)
    {
        Batch batch(*this);
        ProviderElementBase &e = element(provider);
        e.ensureBuilt();
        std::uint64_t id = e.addListener(listener);
        if (fireImmediately)
            listener();
        return Subscription([this, p = static_cast<const ProviderBase *>(&provider), id] {
            removeListener(p, id);
        });
    }

    // Expires as the container goes: work that outlives it (a reply that comes after the
    // station stopped) looks at it before it reads the container again.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }

    // Drops the provider's value so that it is made again (its watchers recompute).
    void invalidate(const ProviderBase &provider);
    bool exists(const ProviderBase &provider) const;

    ProviderElementBase &element(const ProviderBase &provider);
    const ProviderOverride *overrideOf(const ProviderBase &provider) const;
    std::uint64_t nextCreationOrder() { return ++m_creationCounter; }
    void scheduleDisposeCheck(ProviderElementBase *element);

    // Groups operations so that auto-dispose checks run once the outermost one returns.
    class Batch
    {
    public:
        explicit Batch(ProviderContainer &c) : m_c(c) { ++m_c.m_batchDepth; }
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        ProviderContainer &m_c;
    };

private:
    void removeListener(const ProviderBase *provider, std::uint64_t id);
    void runDisposeChecks();

    std::unordered_map<const ProviderBase *, std::unique_ptr<ProviderElementBase>> m_elements;
    std::unordered_map<const ProviderBase *, ProviderOverride> m_overrides;
    std::set<ProviderElementBase *> m_pendingDisposeChecks;
    std::uint64_t m_creationCounter = 0;
    int m_batchDepth = 0;
    bool m_destroying = false;
    std::shared_ptr<const void> m_lifetime = std::make_shared<int>(0);
};

// The handle a provider's create function gets: read, watch, select, listen, onDispose.
class Ref
{
public:
    explicit Ref(ProviderElementBase &owner) : m_owner(owner) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;

    ProviderContainer &container() const { return m_owner.container(); }

    template <class T> const T &read(const Provider<T> &provider) { return container().read(provider); }
    template <class N> const typename N::State &read(const NotifierProvider<N> &provider)
    {
        return container().read(provider);
    }
    template <class N> N &notifier(const NotifierProvider<N> &provider) { return container().notifier(provider); }

    // Reads the value and recomputes the owner whenever it changes.
    template <class P> const typename P::Value &watch(const P &provider)
    {
        ProviderElementBase &dep = container().element(provider);
        dep.ensureBuilt();
        link(dep, [] { return true; });
        return container().read(provider);
    }

    // Reads a part of the value and recomputes the owner only when that part changes.
    template <class P, class F> auto select(const P &provider, F selector)
    {
        using R = std::decay_t<decltype(selector(std::declval<const typename P::Value &>()))>;
        static_assert(IsEqualityComparable<R>::value, "select needs a comparable result");
        ProviderContainer &c = container();
        R current = selector(c.read(provider));
        auto last = std::make_shared<R>(current);
        link(c.element(provider), [&c, &provider, selector, last] {
            R next = selector(c.read(provider));
            if (next == *last)
                return false;
            *last = std::move(next);
            return true;
        });
        return current;
    }

    // Calls listener on each change of the provider while the owner lives.
    template <class P> void listen(const P &provider, std::function<void()> listener)
    {
        auto sub = std::make_shared<Subscription>(container().listen(provider, std::move(listener)));
        onDispose([sub] { sub->cancel(); });
    }

    void onDispose(std::function<void()> hook) { m_owner.addDisposeHook(std::move(hook)); }
    // Drops the owner's own value; it is made again on the next read.
    void invalidateSelf() { container().invalidate(m_owner.provider()); }

private:
    void link(ProviderElementBase &dependency, std::function<bool()> changed)
    {
        dependency.addDependent(&m_owner, std::move(changed));
        m_owner.watchDependency(&dependency);
    }

    ProviderElementBase &m_owner;
};

// A value that is loading, loaded, or failed.
template <class T> class AsyncValue
{
public:
    enum class Kind { loading, data, error };

    static AsyncValue loading() { return AsyncValue(Kind::loading); }
    static AsyncValue data(T value)
    {
        AsyncValue v(Kind::data);
        v.m_value = std::move(value);
        return v;
    }
    static AsyncValue error(std::string message)
    {
        AsyncValue v(Kind::error);
        v.m_error = std::move(message);
        return v;
    }

    Kind kind() const { return m_kind; }
    bool isLoading() const { return m_kind == Kind::loading; }
    bool hasValue() const { return m_value.has_value(); }
    bool hasError() const { return m_kind == Kind::error; }
    const T &value() const { return *m_value; }
    const std::optional<T> &valueOrNone() const { return m_value; }
    const std::string &errorText() const { return m_error; }

    bool operator==(const AsyncValue &other) const
    {
        if constexpr (IsEqualityComparable<T>::value)
            return m_kind == other.m_kind && m_value == other.m_value && m_error == other.m_error;
        else
            return false;
    }

private:
    explicit AsyncValue(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    std::optional<T> m_value;
    std::string m_error;
};

} // namespace station
