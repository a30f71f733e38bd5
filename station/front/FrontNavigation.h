#pragma once

// How the front-of-house pages move between locations; the application fills it in with its
// router when it builds the pages.

#include <functional>

#include <QString>

namespace station {

struct FrontNavigation
{
    std::function<void(const QString &location)> push;
    std::function<void()> pop;
    // Puts the location in place of the current page.
    std::function<void(const QString &location)> replace;
    // Leaves the pages on the way for the location (the floor after a payment).
    std::function<void(const QString &location)> go;

    void pushTo(const QString &location) const
    {
        if (push)
            push(location);
    }
    void back() const
    {
        if (pop)
            pop();
    }
    void replaceWith(const QString &location) const
    {
        if (replace)
            replace(location);
    }
    void goTo(const QString &location) const
    {
        if (go)
            go(location);
    }
};

} // namespace station
