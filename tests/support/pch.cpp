// The object the shared precompiled test header is made with.
