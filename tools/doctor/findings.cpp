// SPDX-License-Identifier: MIT
// The catalogue of findings: every tag the doctor can give, with its
// severity and the longer explanation that --explain prints. A tag is
// stable, so that a packager's script can match it; corvane-doctor(1) lists
// every one of them, in this order.
#include <string>
#include <vector>

#include "doctor.h"

namespace doctor {

// Builds the fixed table that findingTag searches, holding for each kind of finding its tag, a
// severity in words and the long explanation. The table and the findings of one run are kept
// apart: addFinding stores a tag and a severity without looking here, so the code that reports a
// finding has to use a tag spelled exactly as in the table, or a later lookup by that tag returns
// nullptr. The caller gets a reference to the one shared table and not a copy of its own.
const std::vector<FindingTag>& findingTags() {
    // The table is a function-local static, so it is built once, on the first call, and C++ makes
    // that first build safe even when two threads arrive together. Being const, it never grows or
    // moves afterwards, which is what lets findingTag hand out pointers to its entries. The
    // severity is free text for the reader and not a Severity value, because two tags have no
    // single one: ini-missing says "info or warning" and fragment-other-platform says "error or
    // info". Code that needs the severity of an actual finding must take it from that finding.
    static const std::vector<FindingTag> tags = {
        // ---- The launcher ----------------------------------------------------------------
        {"launcher-other-build", "warning",
         "LAUNCHER is a program of another ELF class or machine than this corvane-doctor. A doctor explains the "
         "launcher of its own build: the fragment name it looks for, the libraries it accepts and the loader it "
         "asks are that build's, so its verdict would be wrong. The doctor says it cannot judge and ends with "
         "status 2. Run the corvane-doctor beside that launcher, or the doctor of the build it needs."},
        {"program-not-found", "warning",
         "The command lookup found no regular file for LAUNCHER, so the program path is the entry as typed. The "
         "launcher then has no program directory to find its plugins folder and configuration file in. Start it "
         "by a path, or put its folder on PATH."},
        {"out-of-memory", "error",
         "Memory ran out during the launch steps; the launcher ends with its out-of-memory line. Free memory, or "
         "raise the limit that the process runs under."},
        // ---- The configuration file ------------------------------------------------------
        {"ini-missing", "info or warning",
         "There is no configuration file, so the launch has no configuration arguments. That is ordinary for "
         "the default file (info); a file named by --launcher.ini that does not exist is probably a mistake "
         "(warning)."},
        {"ini-unreadable", "warning",
         "The configuration file exists but cannot be opened, so the launch goes on without its arguments. The "
         "finding names its owner, its mode and the user the doctor runs as. Make it readable by the users who "
         "start the application."},
        {"ini-not-regular", "warning",
         "The configuration file is not a regular file (a FIFO, a device or a folder). The launcher reads only "
         "regular files, without waiting for a writer, so it goes on without configuration arguments. Replace it "
         "by a regular file."},
        {"ini-read-failed", "warning",
         "Reading the configuration file failed part-way; the launcher keeps the lines it had read whole and "
         "drops the line it cut short. Check the file system the file lies on."},
        {"ini-byte-order-mark", "warning",
         "The file starts with a UTF-8 byte-order mark. The reader does not skip it, so it becomes part of the "
         "first argument: a first-line comment is read as an argument, and a first-line option is not "
         "recognised. Save the file as UTF-8 without a byte-order mark."},
        {"ini-nul-byte", "warning",
         "A line holds a NUL byte; the reader drops the rest of the line from it on. Remove the byte."},
        {"ini-leading-blanks", "warning",
         "A line starts with blanks or tabs. Only trailing blanks are removed, so the argument keeps them, and "
         "an option written that way is not recognised. Remove them unless they are meant."},
        {"ini-two-arguments", "warning",
         "An option line holds a blank outside a -name=value value, as in \"-Xms256m -Xmx2048m\". Lines are never "
         "split, so this is one argument. Put each argument on a line of its own."},
        {"ini-launcher-ini", "warning",
         "--launcher.ini stands in the configuration file, where it has no effect: only the command line names "
         "the file to read. Remove the line."},
        {"ini-option-without-value", "warning",
         "-name or --launcher.library is the file's last line, with no value line after it; it clears the value "
         "rather than setting one. Add the value on the next line, or remove the option."},
        {"ini-value-is-option", "warning",
         "The line after -name or --launcher.library spells a launcher option, and is taken as the value, not "
         "as the option. Put the value on the line after the option."},
        {"ini-option-after-vmargs", "warning",
         "A launcher option stands after the file's -vmargs, where every line is a VM argument, so it has no "
         "effect. Move it above the -vmargs line."},
        {"ini-vm-arguments", "info",
         "The lines after the file's -vmargs are VM arguments: run receives them apart from its argument "
         "vector. This is what -vmargs is for."},
        {"vmargs-overridden", "info",
         "The command line has its own -vmargs, which gives the VM arguments; the file's are dropped."},
        {"option-overridden", "info",
         "An option of the file is given again on the command line, whose last use is the one in effect."},
        // ---- The library search -----------------------------------------------------------
        {"no-program-directory", "error",
         "The program path holds no '/', so there is no program directory and no plugins folder to search. This "
         "follows a lookup that found nothing; start the launcher by a path or through PATH."},
        {"plugins-missing", "error",
         "There is no plugins folder beside the launcher. Install the application's plugins folder, or name the "
         "library with --launcher.library."},
        {"plugins-unreadable", "error",
         "The plugins folder cannot be listed (it is not a folder, or it may not be read). Repair its type or "
         "its permissions."},
        {"fragment-missing", "error",
         "The plugins folder holds no launcher fragment of this platform. Install the application's build for "
         "this platform."},
        {"fragment-other-platform", "error or info",
         "The plugins folder holds a launcher fragment of another platform: this installation holds another "
         "build's library. When there is none of this platform the launch fails (error): install the build of "
         "the application for this platform. Beside a fragment of this platform it is only worth knowing (info)."},
        {"newer-fragment-broken", "error",
         "The highest fragment of this platform holds no usable library, and an older one does. Only the highest "
         "fragment is searched, and there is no fall-back to an older one. Remove or repair the highest fragment."},
        {"fragment-without-library", "error",
         "The highest fragment of this platform holds no corvane_<version> library entry. Reinstall the "
         "application's fragment."},
        {"fragment-unreadable", "error",
         "The chosen fragment cannot be listed. Repair its type or its permissions."},
        {"library-not-found", "error",
         "The path that --launcher.library gives names nothing that exists, below the program directory, the "
         "working directory or as it is. Correct the value."},
        {"library-folder-empty", "error",
         "The folder that --launcher.library names holds no corvane_<version> library entry, or cannot be "
         "read. Name the library file, or a folder that holds it."},
        {"library-bare-name", "error",
         "The library path holds no '/', so the loader would look for it in its own folders rather than open "
         "that file. Give --launcher.library a path with a '/'."},
        // ---- The library file ---------------------------------------------------------------
        {"library-unreadable", "error",
         "The library file cannot be opened. The finding names its owner, its mode and the user the doctor runs "
         "as. Make it readable by the users who start the application."},
        {"library-not-regular", "error",
         "The library is not a regular file (a FIFO, a device or a folder). The launcher opens only a regular "
         "file. Install the library file in its place."},
        {"library-truncated", "error",
         "The library file is shorter than its own headers say: the loader would map pages past the end of the "
         "file and the launcher would die of SIGBUS. The launcher's own check refuses it. Reinstall the library; "
         "the file was cut short by an interrupted copy or a full disk."},
        {"library-not-elf", "error",
         "The library file is not an ELF file, so the loader cannot open it. Install the real library."},
        {"library-damaged", "error",
         "The library file starts as an ELF file but its headers cannot be read. Reinstall the library."},
        {"library-wrong-class", "error",
         "The library is a 32-bit file beside a 64-bit launcher, or the reverse. The loader refuses it. Install "
         "the application's build for the launcher's platform."},
        {"library-wrong-machine", "error",
         "The library is built for another processor than the launcher. The loader refuses it. Install the "
         "application's build for the launcher's platform."},
        {"library-not-shared-object", "error",
         "The library is an executable or an object file, not a shared object. Install the shared library."},
        {"library-is-pie", "error",
         "The library is a position-independent executable, which the loader does not open as a library. Link "
         "the companion library with -shared."},
        {"entry-point-missing", "error",
         "The library does not export setInitialArgs or run as a visible, defined symbol. Export both, with "
         "default visibility, as the SDK header declares them."},
        {"entry-point-not-function", "error",
         "The library exports setInitialArgs or run as data, not as a function; the launcher would call it and "
         "crash. Define both as functions."},
        // ---- Needed libraries --------------------------------------------------------------
        {"dependency-not-found", "error",
         "A library that the companion library needs (a DT_NEEDED entry, or one of theirs) is nowhere the "
         "loader looks: run path, LD_LIBRARY_PATH, the loader's cache or the default folders. The loader would "
         "not open the library. Install the package that provides it, or ship it beside the library and name "
         "its folder in the run path."},
        {"dependency-wrong-class", "error",
         "A needed library was found only as a file of another ELF class or machine, which the loader skips. "
         "Install the build of it for the launcher's platform."},
        {"dependency-unusable", "error",
         "The loader would reach a file of a needed library's name that it refuses (not an ELF object, damaged, "
         "or of a kind it cannot load), and it stops there rather than look further. Reinstall the package that "
         "provides it, or remove the file that stands in its way."},
        {"dependency-not-checked", "warning",
         "A needed library could not be looked for without running code, for instance because a run path uses "
         "$LIB or $PLATFORM. The verdict does not cover it; --load opens the library for real."},
        // ---- --load ----------------------------------------------------------------------
        {"load-failed", "error",
         "With --load, the loader did not open the library; its own text gives the reason."},
        {"load-crashed", "error",
         "With --load, the loader died of a signal while opening the library (mapping it, or running its "
         "constructors). The launcher would die the same way. The doctor opens the library in a child process, "
         "so its report is complete."},
        {"load-hung", "error",
         "With --load, opening the library did not end within the doctor's time limit; a constructor may wait "
         "for something that never comes. The doctor stopped the child process that opened it."},
        {"load-disagrees", "warning",
         "The resolution of the needed libraries without running code and the real opening with --load came to "
         "different answers. The loader's answer decides the verdict; the difference points at something the "
         "resolver does not model (preloaded libraries, an odd loader configuration)."},
        // ---- The report and the window system ------------------------------------------
        {"toolkit-not-installed", "warning",
         "The launch would fail, and its error dialog needs the GTK 2 toolkit, which is not installed: the "
         "launcher would end with status 1 and show nothing. The finding names the Debian package for this "
         "platform. Install it, or start with --launcher.suppressErrors to get the report on standard error."},
        {"toolkit-unloadable", "warning",
         "A toolkit library is present but the loader cannot open it (its reason is given), so the error dialog "
         "cannot be shown. Repair the toolkit's installation."},
        {"toolkit-incomplete", "warning",
         "A toolkit library lacks a name the launcher binds, so the error dialog cannot be shown. Install the "
         "toolkit's real libraries."},
        {"no-display", "warning",
         "The launch would fail, and DISPLAY is not set, so the error dialog cannot be shown: the launcher "
         "would end with status 1 and show nothing. Start with --launcher.suppressErrors to get the report on "
         "standard error."},
        {"display-not-answering", "warning",
         "The launch would fail, and the display that DISPLAY names does not answer, so the error dialog cannot "
         "be shown. Start with --launcher.suppressErrors to get the report on standard error."},
        {"toolkit-not-started", "info",
         "The doctor runs as root and was not asked to start the window-system toolkit: the toolkit's start-up "
         "loads modules that the environment names, which root should not run for an installation it did not "
         "make. Whether the error dialog would be shown is not checked. Run the doctor as a user who starts the "
         "application, or give it --start-toolkit."},
        // ---- The installation's trust ----------------------------------------------------
        {"content-not-shown", "info",
         "The configuration file, or a folder of the library search, is not for every user to read, so the "
         "doctor gives its path, owner, mode and size but not its content: the doctor often runs with more "
         "rights than the application's users, and its report may end up in a public log. The launch is "
         "explained with the content all the same; texts that came from it read \"(content not shown)\". An "
         "application's configuration file is readable by every user who starts it."},
        {"link-leaves-installation", "info",
         "A symbolic link inside the installation leads out of it, so a file or folder of the launch lies "
         "elsewhere: the finding names the link and its target. This is often meant (a configuration file kept "
         "under /etc, say); make sure that what it leads to belongs to whoever owns the installation."},
        {"writable-by-others", "warning",
         "The installation folder, the configuration file, the plugins folder, a fragment or the library, or a "
         "folder above one of them, can be changed by a user other than the installation's owner and root: it "
         "is writable by its group or by every user, or it belongs to someone else. Whoever can write there "
         "chooses the code that runs. A sticky folder above the installation, such as /tmp, is safe. Give "
         "the files and folders to root or to the installation's owner, without write permission for group and "
         "others."},
        {"library-from-working-directory", "warning",
         "A relative --launcher.library is resolved against the program directory first and then against the "
         "working directory; here the library came from the working directory, or the path is used as it is, "
         "relative to it. A start from another folder takes another library, and whoever can write the working "
         "directory chooses the code that runs. Give an absolute path, or one below the program directory."},
        {"ini-from-working-directory", "warning",
         "LAUNCHER is a bare name that no folder of PATH holds. The launcher then goes on with the name itself, "
         "which holds no '/', and reads its configuration file, the name and \".ini\", from the working "
         "directory: whoever can write there gives the launch its arguments. Start the launcher by its path, or "
         "put its folder on PATH."},
    };
    // Returning a reference is sound only because the table has static storage: it outlives the
    // call and lasts until the program's statics are destroyed at exit. Without the static keyword
    // above, the caller would hold a reference to a destroyed vector. Later calls skip the
    // building and come straight here, so calling this function repeatedly, as findingTag does,
    // costs next to nothing.
    return tags;
}

// Finds a tag's entry by walking the table from the top, which is fast enough for a list this
// short and leaves the entries free to stand in reading order instead of sorted order. The pointer
// refers to the shared table and not to the argument, so it stays valid after the string passed in
// is gone, and the caller must not delete it. The result is nullptr for an unknown tag, so it has
// to be tested before use.
const FindingTag* findingTag(const std::string& tag) {
    // The loop variable must stay a reference. With a plain copy, the address returned below would
    // be that of a local object that dies as the function returns, and not that of the entry in
    // the table.
    for (const FindingTag& t : findingTags()) {
        // Since tag is a std::string, this compares the characters and not addresses. The match is
        // exact, with no trimming, case folding or prefixes: "program-not-found" fails against the
        // first entry and matches the second, while "program-not" or "Program-Not-Found" runs
        // through the whole table without a match. The first match wins, so a new entry that
        // reuses an existing tag would never be reached; tags have to stay unique.
        if (tag == t.tag) return &t;
    }
    // Reached only after each entry has been compared, so nullptr means that the catalogue has no
    // such tag. An empty argument ends here too, since no entry has an empty tag.
    return nullptr;
}

// Appends one finding to the explanation being built up. The severity comes from the caller
// because the catalogue cannot always settle it: by its text, a missing default configuration file
// is info, while a missing file that --launcher.ini names is a warning, both under the tag
// ini-missing. Nothing checks the tag against the catalogue or the severity against the entry's
// wording, so keeping them in step is up to each caller. The last three parameters are all
// strings, and the compiler will not notice if a call swaps them.
void addFinding(Explanation& e, const char* tag, Severity severity, std::string message, std::string fix,
                std::string where) {
    // The values in the braces are matched by position, so their order has to follow the members
    // of the element type; the three strings would still compile in a wrong order and only the
    // report would show it. The strings were taken by value and are moved on, so a temporary
    // passed by the caller reaches the list without its text being copied again; after this line
    // the parameters must not be read for their old contents. Findings keep the order of the
    // calls, and a second call with the same tag adds a second finding instead of replacing the
    // first.
    e.findings.push_back({tag, severity, std::move(message), std::move(fix), std::move(where)});
}

// Turns a Severity into the same lower-case words that the catalogue uses, so a finding's own
// severity and the text of its entry read alike. If one of these words changes, the severity texts
// in the table need the same change. The results are string literals: they live as long as the
// program, and the caller must not free them.
const char* severityName(Severity s) {
    // The switch has no default on purpose of safety in upkeep: with the usual warnings on, a
    // compiler can then point out an enumerator that was added to Severity but has no case here. A
    // default label would silence that warning and let the new value pass unnoticed.
    switch (s) {
    case Severity::error: return "error";
    case Severity::warning: return "warning";
    case Severity::info: return "info";
    }
    // An enum variable can hold a value that matches none of its enumerators, for instance after a
    // cast from an integer, and such a value falls out of the switch. This return gives the caller
    // a valid, printable pointer in that case; running off the end of a function that returns a
    // value would be undefined behaviour.
    return "";
}

}  // namespace doctor
