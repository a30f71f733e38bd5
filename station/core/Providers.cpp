#include "station/core/Providers.h"

#include "station/core/CoreLogging.h"
#include "station/core/Errors.h"

#include <QLoggingCategory>

namespace station {

namespace {

void disposeLogged(ProviderElementBase &element)
{
    try {
        element.disposeValue();
    } catch (...) {
        qCWarning(lcProviders).noquote()
            << "[providers] dispose hook failed:"
            << QString::fromStdString(errorText(std::current_exception()));
    }
}

} // namespace

ProviderElementBase::ProviderElementBase(ProviderContainer &container, const ProviderBase &provider)
    : m_container(container), m_provider(provider), m_ref(std::make_unique<Ref>(*this))
{
}

ProviderElementBase::~ProviderElementBase() = default;

const ProviderOverride *ProviderElementBase::overrideOf() const
{
    return m_container.overrideOf(m_provider);
}

void ProviderElementBase::ensureBuilt()
{
    if (m_hasValue)
        return;
    if (m_building)
        throw StateError("Provider " + m_provider.name() + " depends on itself");
    m_building = true;
    try {
        buildValue();
    } catch (...) {
        m_building = false;
        // A failed build leaves no half-made dependencies behind.
        for (ProviderElementBase *dep : m_dependencies)
            dep->removeDependent(this);
        m_dependencies.clear();
        auto hooks = std::move(m_disposeHooks);
        m_disposeHooks.clear();
        for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
            (*it)();
        throw;
    }
    m_building = false;
    m_hasValue = true;
    m_creationOrder = m_container.nextCreationOrder();
}

void ProviderElementBase::disposeValue()
{
    if (!m_hasValue)
        return;
    m_hasValue = false;
    auto hooks = std::move(m_disposeHooks);
    m_disposeHooks.clear();
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        (*it)();
    for (ProviderElementBase *dep : m_dependencies)
        dep->removeDependent(this);
    m_dependencies.clear();
    destroyValue();
}

void ProviderElementBase::notifyChanged()
{
    ProviderContainer::Batch batch(m_container);
    // Asking whether a dependent's view changed only reads values, so it leaves the map as it
    // is; the recomputes that follow may change it, and run on the list taken here. The map is
    // not copied whole: a notifier that many watch (the floor) would copy every watcher's test
    // on each change.
    std::vector<ProviderElementBase *> toInvalidate;
    for (auto &[dependent, changed] : m_dependents) {
        if (changed())
            toInvalidate.push_back(dependent);
    }
    for (ProviderElementBase *dependent : toInvalidate)
        dependent->invalidate();
    auto listeners = m_listeners;
    for (auto &[id, listener] : listeners) {
        if (m_listeners.count(id))
            listener();
    }
}

void ProviderElementBase::invalidate()
{
    if (!m_hasValue)
        return;
    disposeValue();
    // Recompute at once when someone is still interested; otherwise on the next read.
    if (!isUnused()) {
        try {
            ensureBuilt();
        } catch (...) {
            // The failure stays with the provider: its next read raises it to the reader.
        }
        notifyChanged();
    } else {
        m_container.scheduleDisposeCheck(this);
    }
}

void ProviderElementBase::addDependent(ProviderElementBase *dependent, std::function<bool()> changed)
{
    auto it = m_dependents.find(dependent);
    if (it == m_dependents.end()) {
        m_dependents.emplace(dependent, std::move(changed));
        return;
    }
    // Watched twice by one element: it must recompute when either view of the value changes.
    auto previous = std::move(it->second);
    it->second = [previous = std::move(previous), changed = std::move(changed)] {
        bool a = previous();
        bool b = changed();
        return a || b;
    };
}

void ProviderElementBase::removeDependent(ProviderElementBase *dependent)
{
    m_dependents.erase(dependent);
    if (isUnused())
        m_container.scheduleDisposeCheck(this);
}

std::uint64_t ProviderElementBase::addListener(std::function<void()> listener)
{
    std::uint64_t id = m_nextListenerId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void ProviderElementBase::removeListener(std::uint64_t id)
{
    m_listeners.erase(id);
    if (isUnused())
        m_container.scheduleDisposeCheck(this);
}

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides)
{
    for (auto &o : overrides)
        m_overrides[o.provider] = std::move(o);
}

ProviderContainer::~ProviderContainer()
{
    m_destroying = true;
    m_lifetime.reset();
    std::vector<ProviderElementBase *> alive;
    for (auto &[p, e] : m_elements)
        alive.push_back(e.get());
    std::sort(alive.begin(), alive.end(),
              [](auto *a, auto *b) { return a->creationOrder() > b->creationOrder(); });
    for (ProviderElementBase *e : alive) {
        // A failing dispose hook must not stop the others.
        disposeLogged(*e);
    }
    m_elements.clear();
}

ProviderElementBase &ProviderContainer::element(const ProviderBase &provider)
{
    auto it = m_elements.find(&provider);
    if (it == m_elements.end())
        it = m_elements.emplace(&provider, provider.createElement(*this)).first;
    return *it->second;
}

const ProviderOverride *ProviderContainer::overrideOf(const ProviderBase &provider) const
{
    auto it = m_overrides.find(&provider);
    return it == m_overrides.end() ? nullptr : &it->second;
}

bool ProviderContainer::exists(const ProviderBase &provider) const
{
    auto it = m_elements.find(&provider);
    return it != m_elements.end() && it->second->hasValue();
}

void ProviderContainer::invalidate(const ProviderBase &provider)
{
    Batch batch(*this);
    auto it = m_elements.find(&provider);
    if (it != m_elements.end())
        it->second->invalidate();
}

void ProviderContainer::scheduleDisposeCheck(ProviderElementBase *element)
{
    if (!m_destroying && element->provider().autoDispose())
        m_pendingDisposeChecks.insert(element);
}

void ProviderContainer::removeListener(const ProviderBase *provider, std::uint64_t id)
{
    if (m_destroying)
        return;
    Batch batch(*this);
    auto it = m_elements.find(provider);
    if (it != m_elements.end())
        it->second->removeListener(id);
}

void ProviderContainer::runDisposeChecks()
{
    while (!m_pendingDisposeChecks.empty()) {
        ProviderElementBase *e = *m_pendingDisposeChecks.begin();
        m_pendingDisposeChecks.erase(m_pendingDisposeChecks.begin());
        if (!e->isUnused())
            continue;
        const ProviderBase *p = &e->provider();
        // Dispose hooks release resources; one that fails must not keep the element.
        disposeLogged(*e);
        m_pendingDisposeChecks.erase(e);
        m_elements.erase(p);
    }
}

ProviderContainer::Batch::~Batch()
{
    if (--m_c.m_batchDepth == 0 && !m_c.m_destroying)
        m_c.runDisposeChecks();
}

} // namespace station
