% The model of the lecture: its state and the model rules (clauses of the
% extension point model_rule/4) that move it on.

:- module(montavo_model,
	[ set_model_state/1,
	  update_model_state/1
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% Model of the lecture
% ---------------------------------------------------------------------------

user:model_rule(m_undefined_intro, undefined, _, intro) :-
	rule_configuration(m_undefined_intro).
user:model_rule(m_intro_presentation, intro, T, presentation) :-
	rule_configuration(m_intro_presentation),
	\+ ( is_physical_camera(C), \+ shown_before(T, C) ).
user:model_rule(m_intro_presentation, intro, T, presentation) :-
	rule_configuration(m_intro_presentation, Duration),
	begin(B),
	T - B >= Duration.
user:model_rule(m_presentation_finish, presentation, T, finish) :-
	rule_configuration(m_presentation_finish, Duration),
	end(E),
	E - T =< Duration.

%!	set_model_state(+State)
%
%	The model of the lecture is now in State.

set_model_state(State) :-
	retractall(model_state(_)),
	assertz(model_state(State)).

%!	update_model_state(+T)
%
%	Moves the model on by the first model rule that applies at T.

update_model_state(T) :-
	( model_state(S0) -> true ; S0 = undefined ),
	( model_rule(_, S0, T, S1) -> set_model_state(S1) ; true ).
