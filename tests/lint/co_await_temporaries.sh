#!/usr/bin/env bash
# g++ 12 destroys a braced temporary, and a lambda's moved-in capture,
# inside a co_await expression twice (double free at run time). Values and
# lambdas must be built first:
#   SidecarMessage m = report::Pong{id};  co_await out.send(std::move(m));
cd "$(dirname "$0")/../.."
hits=$(find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z | xargs -0 perl -0ne '
  my $text = $_;
  $text =~ s{//[^\n]*}{}g;
  while ($text =~ /\bco_await\b([^;]*?);/gs) {
    my $expr = $1;
    $expr =~ s/\)\s*\{.*//s;  # stop where an if/while body begins
    if ($expr =~ /(?:[A-Za-z0-9_]|>)\{/ || $expr =~ /\[[^\]]*=\s*std::move/) {
      my $line = (substr($text, 0, $-[0]) =~ tr/\n//) + 1;
      (my $one = $expr) =~ s/\s+/ /g;
      print "$ARGV:$line: co_await$one\n";
    }
  }')
if [ -n "$hits" ]; then
  echo "braced temporaries inside co_await expressions:"
  echo "$hits"
  exit 1
fi
echo "no braced temporaries inside co_await expressions"
