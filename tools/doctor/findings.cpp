// SPDX-License-Identifier: MIT
// The catalogue of findings: one row for every tag the doctor can give, with
// its severity, the longer explanation that --explain prints and the fix a
// finding gives unless it names the particulars. A tag is stable, so that a
// packager's script can match it; corvane-doctor(1) lists every one of them
// with its severity, in this order, and a test holds the manual to it.
#include <string>
#include <vector>

#include "corvanePlatform.h"
#include "doctor.h"

namespace doctor {

namespace {

// A row holds the tag, the name that kindNamed matches, the severity, the explanation and the
// default fix. The last two are both plain text, so swapping them still compiles but puts the
// wrong text in reports. Neighbouring literals are joined with nothing between them, so a piece
// that continues needs its own blank at the end, and CORVANE_ARCH must expand to a string literal.
// An empty fix means there is no general advice to give; it does not follow from the severity:
// iniMissing is info and has none, loadDisagrees is a warning and has none, while contentNotShown
// is info and has one.
constexpr FindingKind kinds[] = {
    // ---- The launcher --------------------------------------------------------------------------
    {Tag::launcherOtherBuild, "launcher-other-build", Severity::warning,
     "LAUNCHER is a program of another ELF class or machine than this corvane-doctor. A doctor explains the "
     "launcher of its own build: the fragment name it looks for, the libraries it accepts and the loader it "
     "asks are that build's, so its verdict would be wrong. The doctor says it cannot judge and ends with "
     "status 2. Run the corvane-doctor beside that launcher, or the doctor of the build it needs.",
     "run the corvane-doctor of the launcher's own build"},
    {Tag::programNotFound, "program-not-found", Severity::warning,
     "The command lookup found no regular file for LAUNCHER, so the program path is the entry as typed. The "
     "launcher then has no program directory to find its plugins folder and configuration file in. Start it by "
     "a path, or put its folder on PATH.",
     "start the launcher by the path of its file"},
    {Tag::outOfMemory, "out-of-memory", Severity::error,
     "Memory ran out during the launch steps; the launcher ends with its out-of-memory line. Free memory, or "
     "raise the limit that the process runs under.",
     "free memory, or raise the limit the process runs under"},
    // ---- The configuration file ----------------------------------------------------------------
    {Tag::iniMissing, "ini-missing", Severity::info,
     "There is no configuration file, so the launch has no configuration arguments. That is ordinary for the "
     "default file, the program path and \".ini\"; nothing is wrong.",
     ""},
    {Tag::iniNamedMissing, "ini-named-missing", Severity::warning,
     "The configuration file that --launcher.ini names does not exist, so the launch has no configuration "
     "arguments: the launcher does not fall back to the default file. Correct the name.",
     "correct the name"},
    {Tag::iniUnreadable, "ini-unreadable", Severity::warning,
     "The configuration file exists but cannot be opened, so the launch goes on without its arguments. The "
     "finding names its owner, its mode and the user the doctor runs as. Make it readable by the users who "
     "start the application.",
     "make it readable by the users who start the application"},
    {Tag::iniNotRegular, "ini-not-regular", Severity::warning,
     "The configuration file is not a regular file (a FIFO, a device or a folder). The launcher reads only "
     "regular files, without waiting for a writer, so it goes on without configuration arguments. Replace it "
     "by a regular file.",
     "replace it by a regular file"},
    {Tag::iniReadFailed, "ini-read-failed", Severity::warning,
     "Reading the configuration file failed part-way; the launcher keeps the lines it had read whole and drops "
     "the line it cut short. Check the file system the file lies on.",
     "check the file system the file lies on"},
    {Tag::iniByteOrderMark, "ini-byte-order-mark", Severity::warning,
     "The file starts with a UTF-8 byte-order mark. The reader does not skip it, so it becomes part of the "
     "first argument: a first-line comment is read as an argument, and a first-line option is not recognised. "
     "Save the file as UTF-8 without a byte-order mark.",
     "save the file as UTF-8 without a byte-order mark"},
    {Tag::iniNulByte, "ini-nul-byte", Severity::warning,
     "A line holds a NUL byte; the reader drops the rest of the line from it on. Remove the byte.",
     "remove the NUL byte, or the text after it if it is not meant to be read"},
    {Tag::iniLeadingBlanks, "ini-leading-blanks", Severity::warning,
     "A line starts with blanks or tabs. Only trailing blanks are removed, so the argument keeps them, and an "
     "option written that way is not recognised. Remove them unless they are meant.",
     "remove the blanks at the start of the line, unless the argument is meant to start with them"},
    {Tag::iniTwoArguments, "ini-two-arguments", Severity::warning,
     "An option line holds a blank outside a -name=value value, as in \"-Xms256m -Xmx2048m\". Lines are never "
     "split, so this is one argument. Put each argument on a line of its own.",
     "put each argument on a line of its own"},
    {Tag::iniLauncherIni, "ini-launcher-ini", Severity::warning,
     "--launcher.ini stands in the configuration file, where it has no effect: only the command line names the "
     "file to read. Remove the line.",
     "remove the line, and give --launcher.ini on the command line"},
    {Tag::iniOptionWithoutValue, "ini-option-without-value", Severity::warning,
     "-name or --launcher.library is the file's last line, with no value line after it; it clears the value "
     "rather than setting one. Add the value on the next line, or remove the option.",
     "put the option's value on the line after it, or remove the line"},
    {Tag::iniValueIsOption, "ini-value-is-option", Severity::warning,
     "The line after -name or --launcher.library spells a launcher option, and is taken as the value, not as "
     "the option. Put the value on the line after the option.",
     "put the option's value on the line after it"},
    {Tag::iniOptionAfterVmargs, "ini-option-after-vmargs", Severity::warning,
     "A launcher option stands after the file's -vmargs, where every line is a VM argument, so it has no "
     "effect. Move it above the -vmargs line.",
     "move the line above the -vmargs line"},
    {Tag::iniVmArguments, "ini-vm-arguments", Severity::info,
     "The lines after the file's -vmargs are VM arguments: run receives them apart from its argument vector. "
     "This is what -vmargs is for.",
     ""},
    {Tag::vmargsOverridden, "vmargs-overridden", Severity::info,
     "The command line has its own -vmargs, which gives the VM arguments; the file's are dropped.",
     ""},
    {Tag::optionOverridden, "option-overridden", Severity::info,
     "An option of the file is given again on the command line, whose last use is the one in effect.",
     ""},
    // ---- The library search --------------------------------------------------------------------
    {Tag::noProgramDirectory, "no-program-directory", Severity::error,
     "The program path holds no '/', so there is no program directory and no plugins folder to search. This "
     "follows a lookup that found nothing; start the launcher by a path or through PATH.",
     "start the launcher by a path, or through PATH"},
    {Tag::pluginsMissing, "plugins-missing", Severity::error,
     "There is no plugins folder beside the launcher. Install the application's plugins folder, or name the "
     "library with --launcher.library.",
     "install the application's plugins folder beside the launcher, or name the library with --launcher.library"},
    {Tag::pluginsUnreadable, "plugins-unreadable", Severity::error,
     "The plugins folder cannot be listed (it is not a folder, or it may not be read). Repair its type or its "
     "permissions.",
     "repair the folder's type or its permissions"},
    {Tag::fragmentMissing, "fragment-missing", Severity::error,
     "The plugins folder holds no launcher fragment of this platform; when it holds fragments of other "
     "platforms, this installation holds another build's library. Install the application's build for this "
     "platform.",
     "install the " CORVANE_ARCH " build of the application"},
    {Tag::fragmentOtherPlatform, "fragment-other-platform", Severity::info,
     "Beside the fragment of this platform, the plugins folder holds launcher fragments of other platforms, "
     "which this launcher never chooses. It is worth knowing only: an installation for several platforms is "
     "laid out so.",
     ""},
    {Tag::newerFragmentBroken, "newer-fragment-broken", Severity::error,
     "The highest fragment of this platform holds no usable library, and an older one does. Only the highest "
     "fragment is searched, and there is no fall-back to an older one. Remove or repair the highest fragment.",
     "remove or repair the highest fragment: only it is searched, and there is no fall-back to an older one"},
    {Tag::fragmentWithoutLibrary, "fragment-without-library", Severity::error,
     "The highest fragment of this platform holds no corvane_<version> library entry. Reinstall the "
     "application's fragment.",
     "reinstall the application's fragment"},
    {Tag::fragmentUnreadable, "fragment-unreadable", Severity::error,
     "The chosen fragment cannot be listed. Repair its type or its permissions.",
     "repair the folder's type or its permissions"},
    {Tag::libraryNotFound, "library-not-found", Severity::error,
     "The path that --launcher.library gives names nothing that exists, below the program directory, the "
     "working directory or as it is. Correct the value.",
     "install the library at this path, or correct the --launcher.library value"},
    {Tag::libraryFolderEmpty, "library-folder-empty", Severity::error,
     "The folder that --launcher.library names holds no corvane_<version> library entry, or cannot be read. "
     "Name the library file, or a folder that holds it.",
     "name the library file with --launcher.library, or a folder that holds a corvane_<version> library"},
    {Tag::libraryBareName, "library-bare-name", Severity::error,
     "The library path holds no '/', so the loader would look for it in its own folders rather than open that "
     "file. Give --launcher.library a path with a '/'.",
     "give --launcher.library a path that holds a '/'"},
    // ---- The library file ----------------------------------------------------------------------
    {Tag::libraryUnreadable, "library-unreadable", Severity::error,
     "The library file cannot be opened. The finding names its owner, its mode and the user the doctor runs "
     "as. Make it readable by the users who start the application.",
     "make the file readable by the users who start the application"},
    {Tag::libraryNotRegular, "library-not-regular", Severity::error,
     "The library is not a regular file (a FIFO, a device or a folder). The launcher opens only a regular "
     "file. Install the library file in its place.",
     "put the library file itself in its place"},
    {Tag::libraryTruncated, "library-truncated", Severity::error,
     "The library file is shorter than its own headers say: the loader would map pages past the end of the "
     "file and the launcher would die of SIGBUS. The launcher's own check refuses it. Reinstall the library; "
     "the file was cut short by an interrupted copy or a full disk.",
     "reinstall the library: the file was cut short"},
    {Tag::libraryOtherFloatAbi, "library-other-float-abi", Severity::error,
     "The library is built for the other ARM float ABI than the launcher: soft-float beside the hard-float "
     "armhf launcher, or the reverse. The loader would refuse it as if the file did not exist (\"cannot open "
     "shared object file: No such file or directory\"); the launcher's own check refuses it first, with a line "
     "that says so. Rebuild the library with the launcher's compiler and float ABI.",
     "rebuild the library for hard-float ARM (arm-linux-gnueabihf), as the launcher is built"},
    {Tag::libraryNotElf, "library-not-elf", Severity::error,
     "The library file is not an ELF file, so the loader cannot open it. Install the real library.",
     "install the real library in its place"},
    {Tag::libraryDamaged, "library-damaged", Severity::error,
     "The library file starts as an ELF file but its headers cannot be read. Reinstall the library.",
     "reinstall the library"},
    {Tag::libraryWrongClass, "library-wrong-class", Severity::error,
     "The library is a 32-bit file beside a 64-bit launcher, or the reverse. The loader refuses it. Install "
     "the application's build for the launcher's platform.",
     "install the " CORVANE_ARCH " build of the application"},
    {Tag::libraryWrongMachine, "library-wrong-machine", Severity::error,
     "The library is built for another processor than the launcher. The loader refuses it. Install the "
     "application's build for the launcher's platform.",
     "install the " CORVANE_ARCH " build of the application"},
    {Tag::libraryNotSharedObject, "library-not-shared-object", Severity::error,
     "The library is an executable or an object file, not a shared object. Install the shared library.",
     "install the shared library, not an executable or an object file"},
    {Tag::libraryIsPie, "library-is-pie", Severity::error,
     "The library is a position-independent executable, which the loader does not open as a library. Link the "
     "companion library with -shared.",
     "link the companion library with -shared, not as an executable"},
    {Tag::entryPointMissing, "entry-point-missing", Severity::error,
     "The library does not export setInitialArgs or run as a visible, defined symbol. Export both, with "
     "default visibility, as the SDK header declares them.",
     "export both entry points from the library with default visibility, as the SDK header declares them"},
    {Tag::entryPointNotFunction, "entry-point-not-function", Severity::error,
     "The library exports setInitialArgs or run as data, not as a function; the launcher would call it and "
     "crash. Define both as functions.",
     "define both entry points as functions"},
    // ---- Needed libraries ----------------------------------------------------------------------
    {Tag::dependencyNotFound, "dependency-not-found", Severity::error,
     "A library that the companion library needs (a DT_NEEDED entry, or one of theirs) is nowhere the loader "
     "looks: run path, LD_LIBRARY_PATH, the loader's cache or the default folders. The loader would not open "
     "the library. Install the package that provides it, or ship it beside the library and name its folder in "
     "the run path.",
     "install the " CORVANE_ARCH " build of the package that provides it, or ship it beside the library with "
     "$ORIGIN in the library's run path"},
    {Tag::dependencyWrongClass, "dependency-wrong-class", Severity::error,
     "A needed library was found only as a file of another ELF class or machine, which the loader skips. "
     "Install the build of it for the launcher's platform.",
     "install the " CORVANE_ARCH " build of the package that provides it, or ship it beside the library with "
     "$ORIGIN in the library's run path"},
    {Tag::dependencyUnusable, "dependency-unusable", Severity::error,
     "The loader would reach a file of a needed library's name that it refuses (not an ELF object, damaged, or "
     "of a kind it cannot load), and it stops there rather than look further. Reinstall the package that "
     "provides it, or remove the file that stands in its way.",
     "reinstall the package that provides it"},
    {Tag::dependencyNotChecked, "dependency-not-checked", Severity::warning,
     "A needed library could not be looked for without running code, for instance because a run path uses "
     "$ORIGIN in LD_LIBRARY_PATH and the program was not found, or the loader could not be asked where it "
     "looks. The verdict does not cover it: the doctor cannot judge the launch without --load, which opens "
     "the library for real.",
     "run the doctor with --load, which opens the library for real"},
    {Tag::symbolVersionMissing, "symbol-version-missing", Severity::error,
     "The library, or a library it needs, requires a version of a needed library (such as GLIBC_2.99 of "
     "libc.so.6, DT_VERNEED) that the file the loader would load does not define (DT_VERDEF): it was built on a "
     "newer system, or against a newer build of that library. The loader refuses to open it. Build it on the "
     "oldest system it must run on, or ship the library that defines the version with it.",
     "build it on a system no newer than the oldest one it must run on, or ship the library that defines the "
     "version beside it"},
    {Tag::symbolUndefined, "symbol-undefined", Severity::error,
     "The library, or a library it needs, uses a name that the loader binds when it opens the library (data "
     "always; every function too when the object is linked with -z now or LD_BIND_NOW is set), and no object "
     "the loader would load defines it: a library whose names it uses is not linked with it (the mathematical "
     "functions without -lm, a C++ library linked with the C compiler), or another version of it is loaded. "
     "The loader refuses to open it. A function that is bound lazily is only missed when it is called.",
     "link the library with every library whose names it uses (-l...), so that the loader loads them with it; "
     "-z defs makes the linker report such a name"},
    {Tag::symbolsNotChecked, "symbols-not-checked", Severity::warning,
     "The symbol or version tables of an object of the library's load could not be read, so the names and "
     "versions it needs were not checked. The verdict does not cover them: the doctor cannot judge the launch "
     "without --load, which opens the library for real.",
     "run the doctor with --load, which opens the library for real"},
    {Tag::executableStack, "executable-stack", Severity::warning,
     "The library, or a library it needs, asks for an executable stack: its PT_GNU_STACK segment is "
     "executable, as the linker makes it when an object file lacks the .note.GNU-stack section or when it is "
     "given -z execstack. Opening it makes the stack of the launcher's whole process executable, which turns "
     "many memory errors into ways to run code; newer C libraries refuse to open such a library.",
     "link it with -z noexecstack, and give the assembler sources that made the linker ask for it a "
     ".note.GNU-stack section"},
    {Tag::loadFailed, "load-failed", Severity::error,
     "With --load, the loader did not open the library; its own text gives the reason.",
     "see the loader's reason"},
    {Tag::loadCrashed, "load-crashed", Severity::error,
     "With --load, the process that opened the library died of a signal (the loader mapping it, or one of its "
     "constructors). The launcher would die the same way, with no report. The doctor opens the library in a "
     "process of its own, so its report is complete.",
     "reinstall the library; if it persists, its constructors crash"},
    {Tag::loadEnded, "load-ended", Severity::error,
     "With --load, a constructor of the library, or of a library it needs, ended the process while the loader "
     "opened it. The launcher would end the same way, with that status and no report.",
     "find out why the library's constructors end the process"},
    {Tag::loadHung, "load-hung", Severity::error,
     "With --load, opening the library did not end within the doctor's time limit; a constructor may wait for "
     "something that never comes. The doctor stopped the helper that opened it; --load-timeout sets the "
     "limit.",
     "find what the library's constructors wait for"},
    {Tag::loadDisagrees, "load-disagrees", Severity::warning,
     "The resolution of the needed libraries without running code and the real opening with --load came to "
     "different answers. The loader's answer decides the verdict; the difference points at something the "
     "resolver does not model (preloaded libraries, an odd loader configuration).",
     ""},
    {Tag::loadNotChecked, "load-not-checked", Severity::warning,
     "--load was asked, but the helper that opens the library as the launcher would (corvane-doctor-load, "
     "beside corvane-doctor) could not be started, or could not become the library's owner. The verdict rests "
     "on the files alone.",
     "reinstall corvane-doctor, whose helper corvane-doctor-load lies beside it"},
    // ---- The report and the window system ------------------------------------------------------
    {Tag::toolkitNotInstalled, "toolkit-not-installed", Severity::warning,
     "The launch would fail, and its error dialog needs the GTK 2 toolkit, which is not installed: the "
     "launcher would end with status 1 and show nothing. The finding names the Debian package for this "
     "platform. Install it, or start with --launcher.suppressErrors to get the report on standard error.",
     "install the toolkit for this platform, or start with --launcher.suppressErrors to get the report on "
     "standard error"},
    {Tag::toolkitUnloadable, "toolkit-unloadable", Severity::warning,
     "A toolkit library is present but the loader cannot open it (its reason is given), so the error dialog "
     "cannot be shown. Repair the toolkit's installation.",
     "repair the toolkit's installation, or start with --launcher.suppressErrors to get the report on standard error"},
    {Tag::toolkitIncomplete, "toolkit-incomplete", Severity::warning,
     "A toolkit library lacks a name the launcher binds, so the error dialog cannot be shown. Install the "
     "toolkit's real libraries.",
     "install the toolkit's real libraries, or start with --launcher.suppressErrors to get the report on "
     "standard error"},
    {Tag::noDisplay, "no-display", Severity::warning,
     "The launch would fail, and DISPLAY is not set, so the error dialog cannot be shown: the launcher would "
     "end with status 1 and show nothing. Start with --launcher.suppressErrors to get the report on standard "
     "error.",
     "start with --launcher.suppressErrors to get the report on standard error"},
    {Tag::displayNotAnswering, "display-not-answering", Severity::warning,
     "The launch would fail, and the display that DISPLAY names does not answer, so the error dialog cannot be "
     "shown. Start with --launcher.suppressErrors to get the report on standard error.",
     "start with --launcher.suppressErrors to get the report on standard error"},
    {Tag::toolkitNotStarted, "toolkit-not-started", Severity::info,
     "The doctor runs as root and was not asked to start the window-system toolkit: the toolkit's start-up "
     "loads modules that the environment names, which root should not run for an installation it did not make. "
     "Whether the error dialog would be shown is not checked. Run the doctor as a user who starts the "
     "application, or give it --start-toolkit.",
     "run the doctor as a user who starts the application, or give it --start-toolkit"},
    // ---- The installation's trust --------------------------------------------------------------
    {Tag::contentNotShown, "content-not-shown", Severity::info,
     "Another user could not read the configuration file, or list a folder of the library search, as the "
     "launch did, so the doctor gives its path, owner, mode and size, and why, but not its content: the doctor "
     "often runs with more rights than the application's users, and its report may end up in a public log. "
     "Run as root it asks the kernel, through a child that has become nobody; run as another user it needs "
     "the file it read to be readable by others on a path that others may search, and never shows procfs or "
     "sysfs. The launch is explained with the content all the same; texts that came from it read "
     "\"(content not shown)\". An application's configuration file is readable by every user who starts it.",
     "nothing, if the file is meant to be private; an application's configuration file is readable by every "
     "user who starts it"},
    {Tag::linkLeavesInstallation, "link-leaves-installation", Severity::info,
     "A symbolic link inside the installation leads out of it, so a file or folder of the launch lies "
     "elsewhere: the finding names the link and its target. This is often meant (a configuration file kept "
     "under /etc, say); make sure that what it leads to belongs to whoever owns the installation.",
     "nothing, if the link is meant; what it leads to is part of the launch"},
    {Tag::writableByOthers, "writable-by-others", Severity::warning,
     "The installation folder, the launcher, the configuration file, the plugins folder, a fragment or the "
     "library, a folder above one of them, a symbolic link followed on the way to the launcher, the "
     "configuration file or the library, or a folder where the loader looks for a needed library up to the "
     "one that holds it (run paths, LD_LIBRARY_PATH, its own folders), can be changed by a user other than the "
     "installation's owner and root: it is writable by its group or by every user, or it belongs to someone "
     "else. Whoever can write there chooses the code that runs. A sticky folder above the installation, such "
     "as /tmp, is safe for what root or the owner keeps in it; a link in it that belongs to another user may "
     "be re-pointed by that user. Give the files, links and folders to root or to the installation's owner, "
     "without write permission for group and others.",
     "give it and the folders above it to root or to the installation's owner, without write permission for "
     "group and others"},
    {Tag::libraryFromWorkingDirectory, "library-from-working-directory", Severity::warning,
     "A relative --launcher.library is resolved against the program directory first and then against the "
     "working directory; here the library came from the working directory, or the path is used as it is, "
     "relative to it. A start from another folder takes another library, and whoever can write the working "
     "directory chooses the code that runs. Give an absolute path, or one below the program directory.",
     "give --launcher.library an absolute path, or one below the program directory"},
    {Tag::iniFromWorkingDirectory, "ini-from-working-directory", Severity::warning,
     "LAUNCHER is a bare name that no folder of PATH holds. The launcher then goes on with the name itself, "
     "which holds no '/', and reads its configuration file, the name and \".ini\", from the working directory: "
     "whoever can write there gives the launch its arguments. Start the launcher by its path, or put its "
     "folder on PATH.",
     "start the launcher by its path, or put its folder on PATH"},
};

// The count follows from the initializer of the array, so adding or removing a row changes it
// without an edit here. It is a constant expression, as the table itself is, and that lets the
// order and the number of the rows be tested while compiling.
constexpr size_t kindCount = sizeof kinds / sizeof kinds[0];

// The rows are in the order of Tag, so that a tag is its row's index.
constexpr bool inTagOrder() {
    // Runs at compile time through the static_assert below, so it costs a running doctor nothing.
    // It visits the rows that exist, and therefore notices a row that is misplaced, repeated or
    // left out in the middle, but not rows left out at the end.
    for (size_t i = 0; i < kindCount; ++i) {
        // With programNotFound (1) and outOfMemory (2) swapped, i = 1 finds the value 2 and the
        // answer is false. A repeated row fails too: a second programNotFound at index 2 still has
        // the value 1. Without the row of iniMissing (3), index 3 would hold iniNamedMissing,
        // whose value is 4. A later row cannot make up for an earlier mismatch, so the first one
        // settles it.
        if (static_cast<size_t>(kinds[i].tag) != i) return false;
    }
    // True means that the value of every row's tag is the row's index. It says nothing of a tag
    // that has no row after the last one, which is why the assertion compares the count as well.
    return true;
}
// Both halves are needed. If the last row were deleted, the remaining ones would still be in order
// and inTagOrder would be true, but the count would be one short of the last tag's value plus one.
// The count is measured against the tag named here, so a tag appended after
// iniFromWorkingDirectory must take its place in this line when its row is added. A new tag in the
// middle needs its row at the same position and no change here. kindOf indexes without a test of
// its own on the strength of this assertion.
static_assert(inTagOrder() && kindCount == static_cast<size_t>(Tag::iniFromWorkingDirectory) + 1,
              "one row per tag, in the order of Tag");

}  // namespace

// Gives a view of the table, not a copy: the span takes its length from the array and points at
// storage that lasts as long as the program, so it may be kept. The elements are const and come in
// the order of Tag, so element 3 is the row of iniMissing. The array has internal linkage, and
// code outside this source file gets at its rows through this function, kindOf and kindNamed.
std::span<const FindingKind> findingKinds() { return kinds; }

// The value of the tag is the index, so no search is needed: iniMissing has the value 3 and gives
// kinds[3]. There is no range test, since the static_assert ties the rows to the enumerators; the
// precondition is that tag is one of those, and a number cast to Tag beyond the last row would
// read past the array. The reference is to static storage and stays valid. severity, name and
// addFinding all take their row from here, so a reordered table would give them another finding's
// texts.
const FindingKind& kindOf(Tag tag) { return kinds[static_cast<size_t>(tag)]; }

// The way back from a printed name to its row, for text that comes from outside and may match
// nothing. The result points into the table, so the caller must not free it, and must test it for
// null before handing the row to explainText, which takes a reference. For a finding f,
// kindNamed(f.name()) gives the same row as kindOf(f.tag).
const FindingKind* kindNamed(const std::string& name) {
    // Walks the rows by reference, because the address of the loop variable is what gets returned;
    // a copy would be gone when the function ends and leave the caller a dangling pointer. The
    // search is linear, unlike kindOf, since the rows are sorted by tag and not by name.
    for (const FindingKind& kind : kinds) {
        // name is a std::string, so == compares characters and not pointers. The match is exact,
        // with case and hyphens: "ini-missing" matches at index 3, after three rows that differ,
        // while "Ini-Missing", "ini_missing" and the prefix "ini" match no row. The first match
        // wins, so names must differ from one another; the compile-time test looks at tags alone,
        // and a second row with a name already in use would compile but never be found here.
        if (name == kind.name) return &kind;
    }
    // An unknown name is an ordinary answer rather than a failure: nothing is thrown or printed,
    // and it is left to the caller to say that there is no such finding.
    return nullptr;
}

// The severity is read from the table at every call and is not among the values that addFinding
// puts into a finding. Two findings with one tag therefore cannot differ in severity, and changing
// a row's severity changes it for every finding of that tag. A case that deserves another severity
// needs a tag of its own, as iniMissing (info) and iniNamedMissing (warning) show.
Severity Finding::severity() const { return kindOf(tag).severity; }

// Points at the literal in the table, so the text outlives the finding and must not be freed. It
// is the stable name that scripts match, not the message, which is worded for the single case and
// may differ between two findings of the same tag.
const char* Finding::name() const { return kindOf(tag).name; }

// Appends one finding and fills in the default fix from the row of its tag. The reference returned
// is to the finding inside e, so a caller that knows the particulars can overwrite the fix there.
// Use it before adding another finding to the same e, because a container that grows may move its
// elements. Findings stay in the order of the calls, and nothing is merged: adding the same tag
// twice, say for two different lines of a configuration file, gives two entries.
Finding& addFinding(Explanation& e, Tag tag, std::string message, std::string where) {
    // The braces fill the fields of Finding by position: tag, message, fix, where. Several of them
    // are texts, so a changed order could compile and still mix them up. message and where are the
    // function's own copies and are moved on, so neither may be read after this statement. For a
    // tag such as iniVmArguments the row's fix is empty, and the finding then starts out with no
    // advice.
    return e.findings.emplace_back(Finding{tag, std::move(message), kindOf(tag).fix, std::move(where)});
}

// The word for a severity as explainText prints it in parentheses after the name. The results are
// string literals, so a caller may keep the pointer and must not free it. A change of wording here
// shows in the text of every finding kind of that severity.
const char* severityName(Severity s) {
    // There is no default label, so a compiler that warns about unhandled enumerators (-Wswitch in
    // GCC and Clang) can point at this switch when Severity gains a value. Adding a default would
    // silence that warning.
    switch (s) {
    case Severity::error: return "error";
    case Severity::warning: return "warning";
    case Severity::info: return "info";
    }
    // Reached only with a value that is none of the three cases, such as a number cast to
    // Severity. Without this return the function would then run off its end, which is undefined
    // behaviour. The result is a valid string rather than null because explainText appends it to a
    // std::string, and appending a null pointer is undefined too.
    return "";
}

// Builds the text from the row alone, so it needs no finding and no launch, and it is the same for
// every installation. The fix is not part of it: advice that a reader should see here has to stand
// in the explanation too, as "Correct the name." does in the row of iniNamedMissing.
std::string explainText(const FindingKind& kind) {
    // The first operand is made a std::string because two plain character pointers cannot be
    // added; from there each + works from left to right on a string. For iniMissing the result is
    // "ini-missing (info)", an empty line, the explanation as one long line without wrapping, and
    // a final newline. That newline is added here, so the explanations in the table end without
    // one; a row that had its own would print an extra empty line.
    return std::string(kind.name) + " (" + severityName(kind.severity) + ")\n\n" + kind.explanation + "\n";
}

}  // namespace doctor
