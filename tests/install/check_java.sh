#!/usr/bin/env bash
# library.java: installs this build into a fresh prefix and runs a Java program there as a Java
# application would: compiled against the installed jar alone, run with the jar on its class path
# and the installed lib/ as its library path (System.loadLibrary("tesmoclient")), nothing from
# the environment; what it prints is compared with the expected text.
#   check_java.sh <build dir> <work dir> <libdir below the prefix> <javac> <java> <Program.java> <expected.txt>
set -euo pipefail
build=$1 work=$2 libdir=$3 javac=$4 java=$5 program=$6 expected=$7
rm -rf "$work"
mkdir -p "$work/classes"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
unset LD_LIBRARY_PATH LD_PRELOAD CLASSPATH JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS
lib=$work/prefix/$libdir
jar=$lib/tesmoclient.jar
[ -f "$jar" ] || { echo "FAIL: no installed $libdir/tesmoclient.jar"; exit 1; }
echo "javac -cp $jar $(basename "$program"); java -cp $jar:. -Djava.library.path=$lib"
"$javac" -encoding UTF-8 --release 17 -Xlint:all -Werror -cp "$jar" -d "$work/classes" "$program"
main=$(basename "$program" .java)
"$java" -cp "$jar:$work/classes" -Djava.library.path="$lib" "$main" > "$work/output.txt" 2> "$work/java.err" ||
  { echo "FAIL: the Java program failed (exit $?):"; cat "$work/java.err"; exit 1; }
diff -u "$expected" "$work/output.txt"
echo "the installed jar and library run the Java program"
