% A changed weight: the camera shown keeps a lead of three times its score
% instead of one and a half, so the edit cuts less often.  Only this key
% changes; every other setting stays as the default configuration has it.
%
%   montavo-cli decide examples/sample/lecture.xml --explain \
%       --add-rules examples/rules/changed-weight.pl
%
% The explanations show "x c_keep_current 3.0000" on the current camera.

rule_configuration(c_keep_current, 3.0).
