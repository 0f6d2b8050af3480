// Carries the precompiled test-framework headers.
