% A changed weight: the camera shown keeps a lead of three times its score
% instead of one and a half, so the edit cuts less often.  Only this key
% changes; every other setting stays as the default configuration has it.
%
% On the sample lecture the edit has fewer decisions with this file than
% without it (20 against 47 when this was written):
%
%   montavo-cli decide examples/sample/lecture.xml | grep -c '^event_output'
%   montavo-cli decide examples/sample/lecture.xml \
%       --add-rules examples/rules/changed-weight.pl | grep -c '^event_output'
%
% With --explain, a decision that keeps the camera shown (the new window of a
% cut-out that follows a person) shows "x c_keep_current 3.0000" in its reason.

rule_configuration(c_keep_current, 3.0).
