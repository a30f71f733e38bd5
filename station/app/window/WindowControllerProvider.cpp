/*
 * The default factory throws StateError instead of returning null, so an override must be in place
 * before the controller is first read.
 */
#include "station/app/window/WindowControllerProvider.h"

#include "station/core/Errors.h"

namespace station {

const Provider<WindowController *> windowControllerProvider("windowControllerProvider",
                                                            [](Ref &) -> WindowController * {
                                                                throw StateError("主窗口尚未创建");
                                                            });

} // namespace station
