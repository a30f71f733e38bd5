#pragma once

// The table page's void button: the question, then the void road, with its outcome in the
// snackbar.

#include "station/core/Providers.h"
#include "station/front/FrontNavigation.h"
#include "station/front/ui/TablePage.h"

namespace station {

void onVoidOrderPressed(ProviderContainer &container, const FrontNavigation &navigation,
                        TablePage &page);

// The handler the table route gives its page.
TablePage::VoidHandler tableVoidHandler(ProviderContainer &container, FrontNavigation navigation);

} // namespace station
