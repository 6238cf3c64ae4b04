// The test cases' precompiled header is made with this file's target; the file itself holds
// nothing.
