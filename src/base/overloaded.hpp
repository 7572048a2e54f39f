#pragma once
// One callable out of several lambdas, for std::visit over a variant: a kind left out is
// an error at compile time, not a case forgotten at run time.
namespace velmora {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace velmora
