#include "station/core/Errors.h"

namespace station {

std::string errorText(const std::exception &error)
{
    if (auto *own = dynamic_cast<const StationError *>(&error))
        return own->text();
    return error.what();
}

std::string errorText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return "unknown error";
    }
    return {};
}

} // namespace station
