#pragma once

namespace station::codec {

// One direction of a codec: turns a whole input into a new output.
template <typename In, typename Out> class Converter
{
public:
    using Input = In;
    using Output = Out;

    constexpr Converter() = default;
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    virtual ~Converter() = default;

    virtual Out convert(In input) const = 0;
};

} // namespace station::codec
