#pragma once
// The float functions the game's simulation calls (its own code and the physics library's), computed the
// same way on every build: in double precision with + - * / and square roots only, then rounded once to
// float. The C libraries' own (the desktop's, the browser's) differ in the last bit for some inputs, so a
// run recorded by one build would not re-play exactly on another. portable_math.cpp also defines the C
// names (sinf, cosf, sincosf, atan2f, powf, exp2f, expf, logf), so that every call in the program binds
// here, the physics library's too.
//
// Accuracy: the double result is within a few units of 2^-50 relative, so the float is the correctly
// rounded one but for inputs whose true value lies within about 2^-26 of a float's half-way point; it is
// never more than 1 ulp from the true value. Special values follow C's Annex F (NaN in, NaN out; signed
// zeros; infinities).

namespace mh::portable
{

float sinf(float x);
float cosf(float x);
void sincosf(float x, float* s, float* c);
float atan2f(float y, float x);
float powf(float x, float y);
float exp2f(float x);
float expf(float x);
float logf(float x);

} // namespace mh::portable
