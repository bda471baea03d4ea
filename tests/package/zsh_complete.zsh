# The matches zsh's completion offers for each line given: zsh -f
# zsh_complete.zsh FPATH_DIR LINE... runs an interactive zsh on a pseudo
# terminal with FPATH_DIR first in its fpath, types each line and TAB, and
# prints what reached compadd, one match a line, then a line with a record
# separator (0x1E) after each.
zmodload zsh/zpty
out=$(mktemp)
zpty shell zsh -f -i
zpty -w shell "PS1='ready> '; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "compadd() { local -a m; builtin compadd -O m \"\$@\"; print -rl -- \$m >> ${(q)out}; builtin compadd \"\$@\" }"
# Each mark is waited for as the command prints it, not as the terminal
# echoes it, and then the prompt: a line typed earlier could lose keys.
zpty -w shell "zstyle ':completion:*' list-prompt ''; print mark:\$((1000))"
zpty -r -m shell line '*mark:1000*ready> '
integer n=1000
for typed in "${@[2,-1]}"; do
  : >| $out
  zpty -w -n shell "$typed"$'\t'
  # Ctrl-E Ctrl-U: the line typed goes
  zpty -w shell $'\C-e\C-u'"print mark:\$(($((++n))))"
  zpty -r -m shell line "*mark:$n*ready> "
  sort -u $out | grep -v '^$'
  print $'\x1e'
done
zpty -d shell
rm -f $out
