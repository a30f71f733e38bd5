/*
 * Turns a start's exception into the failure kept for the screen, and registers its notifier.
 */
#include "station/account/HostStartFailedNotifier.h"

#include "station/core/Errors.h"

namespace station {

HostStartFailure hostStartFailureOf(std::exception_ptr error)
{
    HostStartFailure failure{QString::fromStdString(screenText(error))};
    try {
        // Rethrowing is how the type behind an exception_ptr is found; other types keep retryHelps
        // true.
        std::rethrow_exception(error);
    } catch (const DatabaseFileError &) {
        failure.retryHelps = false;
    } catch (...) {
    }
    return failure;
}

const NotifierProvider<HostStartFailedNotifier>
    hostStartFailedProvider("hostStartFailedProvider",
                            [](Ref &) { return std::make_shared<HostStartFailedNotifier>(); });

} // namespace station
